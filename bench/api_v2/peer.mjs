// Starts @platformatic/db through its programmatic API on 127.0.0.1, serving
// the database given on the command line, and prints one line
// "listening <url>" once it accepts requests. Stops on SIGTERM or SIGINT.
//
//   node peer.mjs MODULES_DIR DATABASE PORT [LOG_LEVEL]
//
// MODULES_DIR is the folder whose node_modules holds @platformatic/db.
// DATABASE is a SQLite file, or a postgres:// connection string (the
// application's folder is then the current directory).
// Only the REST routes of table "Company" are generated (no GraphQL, no
// events, no type generation); request logging is off unless LOG_LEVEL says
// otherwise, so the peer runs in its fastest setting.
import { createRequire } from 'node:module'
import { dirname, join } from 'node:path'
import { pathToFileURL } from 'node:url'

const [modules, database, port, level = 'warn'] = process.argv.slice(2)
if (!modules || !database || !port) {
  console.error('usage: node peer.mjs MODULES_DIR DATABASE PORT [LOG_LEVEL]')
  process.exit(2)
}
const postgres = /^postgres(ql)?:\/\//.test(database)
const entry = createRequire(join(modules, 'package.json')).resolve('@platformatic/db')
const { create } = await import(pathToFileURL(entry).href)

const app = await create(postgres ? process.cwd() : dirname(database), {
  server: { hostname: '127.0.0.1', port: Number(port), logger: { level } },
  db: {
    connectionString: postgres ? database : `sqlite://${database}`,
    graphql: false,
    openapi: true,
    events: false,
    include: { Company: true }
  },
  types: { autogenerate: false },
  watch: false
}, {
  // The configuration's own hostname gives way to the default (all
  // interfaces); the server settings of the context are the ones listen uses.
  isEntrypoint: true,
  serverConfig: { hostname: '127.0.0.1', port: Number(port) }
})
const url = await app.start()
console.log(`listening ${url ?? app.url}`)

let stopping = false
const stop = async () => {
  if (stopping) return
  stopping = true
  try { await app.stop() } finally { process.exit(0) }
}
process.on('SIGTERM', stop)
process.on('SIGINT', stop)
