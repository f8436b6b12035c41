// vlqzctl webhook-sink: a local receiver for web hook posts, so deliveries
// can be watched without an outside service (the demo's web hook rows point
// at http://127.0.0.1:8085/hook).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/vlqzctl/command.h"
#include "tools/vlqzctl/webhook_sink/sink.h"
#include "webhooks/delivery/signature.h"

namespace {

// An absent flag gives `fallback` as it stands, with no check against `low` and `high`, so a
// default may lie outside the range a user can type.
std::int64_t Number(const std::vector<std::string>& args, const std::string& flag, std::int64_t fallback,
                    std::int64_t low, std::int64_t high) {
  return vlqzctl::IntegerOption(args, flag, low, high).value_or(fallback);
}

int RunSink(const std::vector<std::string>& args) {
  vlqzctl::webhook_sink::SinkOptions options;
  // The range check makes the cast to 16 bits lossless. Port 0 is let through on purpose: the
  // system then picks a free port when the sink binds.
  options.port = static_cast<std::uint16_t>(Number(args, "--port", 8085, 0, 65535));
  options.https = vlqzctl::HasFlag(args, "--https");
  options.status = static_cast<int>(Number(args, "--status", 200, 100, 999));
  options.delay = std::chrono::milliseconds(Number(args, "--delay", 0, 0, 3600 * 1000));
  // Here 0 is both the default and a value that may be typed, and it means no limit.
  options.count = Number(args, "--count", 0, 0, 1L << 30);
  options.close_after_answer = vlqzctl::HasFlag(args, "--close");
  options.drop_requests = vlqzctl::HasFlag(args, "--drop");
  // The default 0 switches this off and lies below the lowest accepted value 1, so leaving the
  // flag out works while typing "--fail-every 0" is refused.
  options.fail_every = Number(args, "--fail-every", 0, 1, 1L << 30);
  // A dropped request gets no answer at all, so no 500 either.
  if (options.fail_every > 0 && options.drop_requests)
    throw std::runtime_error("--fail-every cannot be combined with --drop");
  // Option returns an empty text when the flag is absent. The key then stays empty, and the sink
  // prints no signature line at all.
  if (const std::string secret = vlqzctl::Option(args, "--secret"); !secret.empty()) {
    auto key = vlqz::webhooks::ParseSigningSecret(secret);
    if (!key) throw std::runtime_error("--secret needs a whsec_ secret (vlqzctl webhook-secret new)");
    options.signing_key = key->bytes;
  }
  const std::string cert_out = vlqzctl::Option(args, "--cert-out");
  // Checked before the sink exists, so a wrong combination fails before a certificate is made or a
  // port is taken.
  if (!cert_out.empty() && !options.https) throw std::runtime_error("--cert-out needs --https");

  // The constructor already binds and listens, so the port and certificate can be read below, and
  // clients can connect before Run starts to serve them.
  vlqzctl::webhook_sink::Sink sink(options);
  if (!cert_out.empty()) {
    // The stream goes out of scope before the "listening" line is printed, so the file is closed
    // by the time a program waiting for that line opens it.
    std::ofstream out(cert_out, std::ios::binary | std::ios::trunc);
    out << sink.CertificatePem();
    if (!out) throw std::runtime_error("cannot write " + cert_out);
  }
  // With --status 200 --fail-every 3 the text becomes "answering 200, 500 to requests 3, 6, ...".
  std::string answering = "answering " + std::to_string(options.status);
  if (options.fail_every > 0) {
    answering += ", 500 to requests " + std::to_string(options.fail_every) + ", " +
                 std::to_string(2 * options.fail_every) + ", ...";
  }
  // The port comes from the sink and not from the options, because with --port 0 only the bound
  // socket knows the real number.
  std::printf("webhook-sink listening on %s://127.0.0.1:%u/ (%s)\n", options.https ? "https" : "http", sink.Port(),
              answering.c_str());
  // Standard output is buffered in blocks when it goes to a pipe. Without the flush a parent
  // process would not see the port while Run blocks.
  std::fflush(stdout);
  sink.Run();
  return 0;
}

// Takes exactly one word, "new"; no argument, another word or an extra one ends in the usage
// error.
int WebhookSecret(const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0] != "new") throw std::runtime_error("usage: vlqzctl webhook-secret new");
  std::printf("%s\n", vlqz::webhooks::NewSigningSecret().c_str());
  return 0;
}

}  // namespace

// The registrar is a static object, so the command is in the registry before main starts. The
// arguments fill Command in the order of its fields: name, summary, usage, run.
VLQZCTL_COMMAND("webhook-sink", "receive web hook posts on 127.0.0.1 and print them",
                "usage: vlqzctl webhook-sink [--port N] [--https [--cert-out FILE]] [--status CODE] [--delay MS]\n"
                "                            [--count N] [--close | --drop] [--fail-every N]\n"
                "                            [--secret whsec_...]\n\n"
                "Listens on 127.0.0.1:N (default 8085; 0 picks a free port) and prints every\n"
                "request it receives: request line, headers and body. Each request is\n"
                "answered with status CODE (default 200) after MS milliseconds (default 0).\n"
                "Connections stay open between requests (HTTP/1.1 keep-alive).\n"
                "  --https          serve TLS with a fresh self-signed certificate\n"
                "  --cert-out FILE  write that certificate (PEM) to FILE, for a client's\n"
                "                   WebHooks/CAFile\n"
                "  --count N        exit after answering N requests\n"
                "  --close          close the connection after every answer\n"
                "  --drop           read each request, then close without answering\n"
                "  --fail-every N   answer the requests numbered N, 2N, 3N, ... (counted from\n"
                "                   1) with 500 instead of CODE: a receiver that fails now\n"
                "                   and then (not with --drop)\n"
                "  --secret S       check each request's webhook-signature with the signing\n"
                "                   secret S and print \"--- signature valid\" (or invalid,\n"
                "                   missing)\n"
                "Stops on Ctrl+C.\n\n"
                "Settings: none. Environment: none.",
                RunSink);

VLQZCTL_COMMAND("webhook-secret", "make a web hook signing secret",
                "usage: vlqzctl webhook-secret new\n\n"
                "Prints a fresh signing secret (\"whsec_\" and 32 random bytes in Base64). Store\n"
                "it scrambled (vlqzctl scramble SECRET) as WebHooks/SigningSecret for every web\n"
                "hook, or under [WebHookSecrets] with the web hook's exact URL as the key, and\n"
                "give the receiver the secret itself.\n\n"
                "Settings: none. Environment: none.",
                WebhookSecret);
