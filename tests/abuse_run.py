#!/usr/bin/env python3
"""Bounded abuse run against one service on loopback (CI runs it).

Starts the service on a fresh demo folder, then for a bounded time sends what
an outsider would: anonymous failing requests, failed logins, 16 MiB bodies
and 2,000 idle sockets, all at once. Afterwards it checks that the service
still answers a legitimate request within 1 s, that its memory is back under
the limit, that "Debug Logs" holds at most its cap, and that no secret of the
demo appears in any log or report file.

Usage: tests/abuse_run.py BUILD_DIR [SECONDS]
"""
import concurrent.futures
import os
import pathlib
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

RSS_LIMIT_MB = 150
REPORT_CAP = 100
IDLE_SOCKETS = 2000
BODY_BYTES = 16 * 1024 * 1024

# The demo's secrets (tests/demo_service.h, vlqzctl init-demo).
DEMO_PASSWORD = "demo-password"
SERVER_PASSWORD = "{A1B2C3D4-0002-0001-0003-000000000001}"
API_KEY = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"
BASE = {"alias": "Demo", "ipaddress": "127.0.0.1", "port": "0"}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def tls_context():
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx


def request(port, method, target, headers=None, body=b"", timeout=30, source="127.0.0.1"):
    """One request on a new TLS connection from `source`; returns (status, seconds)."""
    start = time.monotonic()
    raw = socket.create_connection(("127.0.0.1", port), timeout=timeout, source_address=(source, 0))
    with tls_context().wrap_socket(raw) as s:
        lines = [f"{method} {target} HTTP/1.1", "Host: localhost", "Connection: close",
                 f"Content-Length: {len(body)}"]
        lines += [f"{k}: {v}" for k, v in (headers or {}).items()]
        s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode() + body)
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    status = int(data.split(b" ", 2)[1]) if data.startswith(b"HTTP/") else 0
    return status, time.monotonic() - start


def rss_mb(pid):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0.0


def main():
    build = pathlib.Path(sys.argv[1]).resolve()
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 40
    folder = pathlib.Path(tempfile.mkdtemp(prefix="vlqz-abuse-"))
    port = free_port()
    env = dict(os.environ, VLQZ_DATA_DIR=str(folder), VLQZ_LOG_VIEWER_PORT=str(free_port()))
    subprocess.run([str(build / "bin/vlqzctl"), "init-demo", "--data-dir", str(folder), "--port", str(port)],
                   check=True, env=env, stdout=subprocess.DEVNULL)
    service = subprocess.Popen([str(build / "bin/vlqz-api")], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    failures = []
    try:
        for _ in range(100):
            try:
                if request(port, "GET", "/", timeout=2)[0] == 200:
                    break
            except OSError:
                time.sleep(0.1)
        else:
            raise SystemExit("abuse run: the service did not start")

        stop = time.monotonic() + seconds
        idle = []

        def hold_idle_sockets():
            for _ in range(IDLE_SOCKETS):
                try:
                    idle.append(socket.create_connection(("127.0.0.1", port), timeout=5))
                except OSError:
                    break

        def anonymous():
            while time.monotonic() < stop:
                request(port, "GET", "/api_v1/GetOutputQBEs?query_type=1")
                request(port, "GET", "/api_v1/GetQBEresults?qbe_id=abc",
                        dict(BASE, target="alias", username="demo", password=DEMO_PASSWORD))

        def failed_logins():
            n = 0
            while time.monotonic() < stop:
                n += 1
                request(port, "GET", "/api_v1/TestConnection",
                        dict(BASE, target="server", username="qzapi", password=f"wrong-{n}"))
                request(port, "GET", "/api_v1/TestConnection",
                        dict(BASE, target="alias", username=f"nobody{n}", password="wrong"))
                request(port, "GET", "/api_v1/TestConnection", dict(BASE, target="apikey", apikey=f"key-{n}"))

        def big_bodies():
            body = b"x" * BODY_BYTES
            while time.monotonic() < stop:
                request(port, "POST", "/", body=body, timeout=60)

        threading.Thread(target=hold_idle_sockets, daemon=True).start()
        with concurrent.futures.ThreadPoolExecutor(max_workers=12) as pool:
            jobs = [pool.submit(anonymous) for _ in range(6)]
            jobs += [pool.submit(failed_logins) for _ in range(4)]
            jobs += [pool.submit(big_bodies) for _ in range(2)]
            for job in jobs:
                try:
                    job.result()
                except OSError as e:  # a refused or reset connection under load is not a finding
                    print(f"abuse run: client error {e}")
        print(f"abuse run: {len(idle)} idle sockets held")

        # With the idle sockets still open: a legitimate request is answered at
        # once. It comes from another loopback address, since the failed logins
        # above have (rightly) locked 127.0.0.1 out for a while.
        status, took = request(port, "GET", "/api_v1/TestConnection",
                               dict(BASE, target="alias", username="demo", password=DEMO_PASSWORD), timeout=10,
                               source="127.0.0.2")
        print(f"abuse run: legitimate request {status} in {took:.3f} s")
        if status != 200 or took > 1.0:
            failures.append(f"legitimate request answered {status} in {took:.3f} s (limit 1 s)")
        for s in idle:
            s.close()

        time.sleep(3)  # let the service return what the burst took
        rss = rss_mb(service.pid)
        print(f"abuse run: service RSS {rss:.1f} MB")
        if rss > RSS_LIMIT_MB:
            failures.append(f"RSS {rss:.1f} MB after the burst (limit {RSS_LIMIT_MB} MB)")
    finally:
        service.send_signal(signal.SIGTERM)
        try:
            service.wait(timeout=20)
        except subprocess.TimeoutExpired:
            service.kill()

    reports = list((folder / "Debug Logs").glob("*")) if (folder / "Debug Logs").exists() else []
    print(f"abuse run: {len(reports)} files in Debug Logs")
    if len(reports) > REPORT_CAP:
        failures.append(f"{len(reports)} report files (cap {REPORT_CAP})")
    scrambled = ""
    ini = folder / "VLQZ.INI"
    for line in ini.read_text(errors="replace").splitlines():
        if line.startswith("Password="):
            scrambled = line.split("=", 1)[1].strip()
    secrets = [DEMO_PASSWORD, SERVER_PASSWORD, API_KEY] + ([scrambled] if scrambled else [])
    for path in list(folder.glob("Logs/*")) + reports:
        text = path.read_text(errors="replace")
        for secret in secrets:
            if secret in text:
                failures.append(f"{path.name} holds a secret ({secret[:4]}...)")
    shutil.rmtree(folder, ignore_errors=True)

    for f in failures:
        print(f"abuse run: FAILED: {f}")
    print(f"{0 if failures else 1} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
