# Sourced by the benchmarks (not run on its own): a throwaway PostgreSQL 15
# cluster and the demo installed into it, for a benchmark's PostgreSQL
# column.
#
#   pg_start WORK                 starts a cluster (scripts/pg-test-cluster, so
#                                 as root the server runs as "postgres", on a
#                                 free port of 127.0.0.1 with password logins
#                                 and fsync off, or on with
#                                 VLQZ_PG_TEST_FSYNC=on) and sets pg_host, pg_port,
#                                 pg_user, pg_password (a superuser) and
#                                 pg_postmaster_pid
#   pg_stop                       stops it and removes its files (call it from
#                                 the benchmark's cleanup; no-op when none runs)
#   pg_demo DATA ALIAS LOG        installs the demo with `vlqzctl pg-install`
#                                 ($ctl) as database ALIAS, logins from the data
#                                 folder DATA (prepared by `vlqzctl init-demo`),
#                                 and points DATA's settings at the engine
#                                 "postgresql"; its output goes to LOG
#   pg_url DATABASE               a postgres:// URL of the superuser for DATABASE
#   pg_sessions                   sessions started on the cluster so far (the
#                                 statistics' count over all databases, this
#                                 query's own included; 0 when it cannot be
#                                 read): more than one per request means
#                                 connections are not kept between requests
#   ini_set FILE SECTION KEY VALUE
#                                 sets KEY=VALUE in [SECTION] of an INI file
#
# Each returns non-zero after printing why on stderr. The cluster is always a
# fresh one: VLQZ_PG_TEST_DSN (the tests' existing server) is not used, so a
# benchmark never writes into a server it did not start. The caller sets
# ctl (the vlqzctl to use) and reads the pg_* variables.
# shellcheck disable=SC2034,SC2154

pg_cluster_dir=
pg_host=
pg_port=
pg_user=
pg_password=
pg_postmaster_pid=

pg_start() {
  local work=$1 repo dsn
  repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  pg_cluster_dir=$work/pg
  env -u VLQZ_PG_TEST_DSN "$repo/scripts/pg-test-cluster" start "$pg_cluster_dir" >"$work/pg-cluster.log" 2>&1 || {
    cat "$work/pg-cluster.log" >&2
    echo "the PostgreSQL cluster did not start (BENCH_PG=0 leaves the PostgreSQL column out)" >&2
    return 1
  }
  dsn=$(cat "$pg_cluster_dir/dsn")
  pg_host=$(awk -v RS=' ' -F= '$1 == "host" { print $2 }' <<<"$dsn")
  pg_port=$(awk -v RS=' ' -F= '$1 == "port" { print $2 }' <<<"$dsn")
  pg_user=$(awk -v RS=' ' -F= '$1 == "user" { print $2 }' <<<"$dsn")
  pg_password=$(awk -v RS=' ' -F= '$1 == "password" { gsub(/\n/, "", $2); print $2 }' <<<"$dsn")
  [[ -n $pg_host && -n $pg_port && -n $pg_user && -n $pg_password ]] || {
    echo "cannot read the cluster's connection string: $dsn" >&2
    return 1
  }
  pg_postmaster_pid=$(head -n 1 "$(cat "$pg_cluster_dir/cluster")/data/postmaster.pid" 2>/dev/null || true)
}

pg_stop() {
  [[ -n $pg_cluster_dir && -f $pg_cluster_dir/cluster ]] || return 0
  local repo
  repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  "$repo/scripts/pg-test-cluster" stop "$pg_cluster_dir" >/dev/null 2>&1 || true
}

pg_demo() {
  local data=$1 alias=$2 log=$3
  PGPASSWORD=$pg_password "$ctl" pg-install --host "$pg_host" --port "$pg_port" --dbname "$alias" \
    --user "$pg_user" --data-dir "$data" >"$log" 2>&1 || {
    cat "$log" >&2
    echo "vlqzctl pg-install failed" >&2
    return 1
  }
  ini_set "$data/VLQZ.INI" Database Engine postgresql
}

pg_url() { echo "postgres://$pg_user:$pg_password@$pg_host:$pg_port/$1"; }

pg_sessions() {
  local n
  n=$(PGPASSWORD=$pg_password "${VLQZ_PG_BIN:-/usr/lib/postgresql/15/bin}/psql" -h "$pg_host" -p "$pg_port" \
    -U "$pg_user" -d postgres -Atqc 'SELECT sum(sessions) FROM pg_stat_database' 2>/dev/null) || n=0
  echo "${n:-0}"
}

ini_set() {
  local file=$1 section=$2 key=$3 value=$4
  awk -v s="[$section]" -v k="$key" -v v="$value" '
    { line = $0; sub(/\r$/, "", line) }
    insec && line ~ /^\[/ && !done { print k "=" v; done = 1 }
    line == s { insec = 1; print; next }
    line ~ /^\[/ { insec = 0 }
    insec && index(line, k "=") == 1 { if (!done) print k "=" v; done = 1; next }
    { print }
    END { if (!done) { if (!insec) print s; print k "=" v } }' "$file" >"$file.tmp"
  mv "$file.tmp" "$file"
}
