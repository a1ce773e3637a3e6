#!/usr/bin/env python3
"""Runs every benchmark scenario on 127.0.0.1 and prints one table.

    run_bench.py --build BUILD_DIR --source SOURCE_DIR --out RESULTS.json
                 [--seconds S] [--records N]

Each scenario starts fresh server processes (studio-host, and nginx where a
scenario compares with it) and stops them by pid. Server CPU is utime+stime
from /proc/<pid>/stat before and after the load; peak RSS is VmHWM from
/proc/<pid>/status. Every ratio is taken against a reference measured in
the same run.
"""

import argparse
import http.client
import json
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

CLK_TCK = os.sysconf("SC_CLK_TCK")
HERE = os.path.dirname(os.path.abspath(__file__))


# --- processes -------------------------------------------------------------

def proc_cpu_seconds(pids):
    """utime + stime of the given processes, in seconds."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except FileNotFoundError:
            continue
        total += int(fields[11]) + int(fields[12])  # fields 14 and 15 of stat
    return total / CLK_TCK


def proc_hwm_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def children_of(pid):
    found = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found += [int(p) for p in f.read().split()]
        except FileNotFoundError:
            pass
    return found


class Server:
    """A server process we started, with the pids whose CPU counts."""

    def __init__(self, proc, port, pids):
        self.proc, self.port, self.pids = proc, port, pids

    def cpu(self):
        return proc_cpu_seconds(self.pids)

    def hwm_mb(self):
        return proc_hwm_mb(self.proc.pid)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def pinned(cpus, cmd):
    """`cmd` run on the cores `cpus` ("0-7"), or anywhere when None."""
    return ["taskset", "-c", cpus, *cmd] if cpus else list(cmd)


def start_host(build, cwd, threads, log_dir, cpus=None, args=(), quiet=True, program="studio-host"):
    err_path = os.path.join(log_dir, f"host-{time.monotonic_ns()}.err")
    err = open(err_path, "w+")
    # --quiet: nginx runs with its access log off too, unless both log.
    proc = subprocess.Popen(pinned(cpus, [os.path.join(build, program), "--port", "0", "--threads",
                                          str(threads), *(["--quiet"] if quiet else []), *args]),
                            cwd=cwd, stdout=subprocess.DEVNULL, stderr=err)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        with open(err_path) as f:
            text = f.read()
        marker = text.find("listening on http")
        if marker >= 0 and "\n" in text[marker:]:
            line = text[marker:text.index("\n", marker)]
            server = Server(proc, int(line.rsplit(":", 1)[1]), [proc.pid])
            server.err_path = err_path
            return server
        if proc.poll() is not None:
            break
        time.sleep(0.02)
    proc.kill()
    raise RuntimeError(f"studio-host did not start: {open(err_path).read()}")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_nginx(root, workers, work_dir, cpus=None, access_log=None, tls=None):
    """nginx serving `root` as static files, from a config of its own; with
    `access_log` (a file) its combined log unbuffered, with `tls` (certificate,
    key) over TLS 1.2 and 1.3."""
    prefix = tempfile.mkdtemp(prefix="nginx-", dir=work_dir)
    log = f"access_log {access_log} combined;" if access_log else "access_log off;"
    ssl = (f" ssl;\n        ssl_certificate {tls[0]};\n        ssl_certificate_key {tls[1]};\n"
           f"        ssl_protocols TLSv1.2 TLSv1.3;\n        ssl_session_cache shared:bench:1m" if tls else "")
    port = free_port()
    user = "user root;\n" if os.geteuid() == 0 else ""
    conf = f"""{user}worker_processes {workers};
daemon off;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log warn;
events {{ worker_connections 1024; }}
http {{
    {log}
    client_body_temp_path {prefix}/body;
    proxy_temp_path {prefix}/proxy;
    fastcgi_temp_path {prefix}/fastcgi;
    uwsgi_temp_path {prefix}/uwsgi;
    scgi_temp_path {prefix}/scgi;
    default_type application/json;
    sendfile on;
    keepalive_requests 1000000;
    server {{
        listen 127.0.0.1:{port}{ssl};
        root {root};
    }}
}}
"""
    conf_path = os.path.join(prefix, "nginx.conf")
    with open(conf_path, "w") as f:
        f.write(conf)
    proc = subprocess.Popen(pinned(cpus, ["nginx", "-p", prefix, "-c", conf_path]), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            if proc.poll() is not None:
                raise RuntimeError(f"nginx did not start: {open(os.path.join(prefix, 'error.log')).read()}")
            time.sleep(0.02)
    workers_pids = []
    while len(workers_pids) < workers and time.monotonic() < deadline:
        workers_pids = children_of(proc.pid)
        time.sleep(0.02)
    return Server(proc, port, [proc.pid] + workers_pids)


# --- load ------------------------------------------------------------------

# The cores of the load generators; the driver itself runs on them too.
LOAD_CPUS = None


def wrk(port, path, connections, threads, seconds, script=None, script_args=(), headers=(), scheme="http"):
    """Runs wrk against 127.0.0.1 and returns its counts and percentiles."""
    with open(os.path.join(HERE, "wrk", "report.lua")) as f:
        report = f.read()
    body = ""
    if script:
        with open(os.path.join(HERE, "wrk", script)) as f:
            body = f.read()
    with tempfile.NamedTemporaryFile("w", suffix=".lua", delete=False) as f:
        f.write(body + "\n" + report)
        lua = f.name
    try:
        cmd = pinned(LOAD_CPUS, ["wrk", "-t", str(threads), "-c", str(connections), "-d", f"{max(1, round(seconds))}s",
                                 "--timeout", "60s", "-s", lua, f"{scheme}://127.0.0.1:{port}{path}"])
        for header in headers:
            cmd += ["-H", header]
        if script_args:
            cmd += ["--"] + [str(a) for a in script_args]
        out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
    finally:
        os.unlink(lua)
    for line in out.splitlines():
        if line.startswith("WRK_RESULT "):
            return json.loads(line[len("WRK_RESULT "):])
    raise RuntimeError("wrk printed no result:\n" + out)


def get(port, path, scheme="http"):
    if scheme == "https":
        conn = http.client.HTTPSConnection("127.0.0.1", port, timeout=60,
                                           context=ssl._create_unverified_context())
    else:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    conn.request("GET", path)
    response = conn.getresponse()
    body = response.read()
    conn.close()
    return response.status, body


def measure(server, run):
    """Runs `run()` (which returns a wrk-style result) and adds the server's
    CPU seconds, peak RSS and throughput."""
    before = server.cpu()
    result = run()
    cpu = server.cpu() - before
    result["server_cpu_s"] = cpu
    result["requests_per_s"] = result["requests"] / (result["duration_us"] / 1e6)
    result["cpu_s_per_1k"] = cpu * 1000.0 / max(1, result["requests"])
    result["peak_rss_mb"] = server.hwm_mb()
    return result


def serve_and_load(start, path, connections, wrk_threads, seconds, warm=True, **wrk_args):
    server = start()
    try:
        if warm:
            get(server.port, path, wrk_args.get("scheme", "http"))
        return measure(server, lambda: wrk(server.port, path, connections, wrk_threads, seconds, **wrk_args))
    finally:
        server.stop()


class Client:
    """One keep-alive HTTP connection that posts JSON and times each answer.
    Each request goes out in one write, headers and body together, as wrk
    and curl send small requests."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=60)
        self.reader = self.sock.makefile("rb")
        self.latencies = []
        self.statuses = {}

    def post_json(self, path, text):
        self.send("POST", path, text)

    def send(self, method, path, text=None):
        """`method` on `path`, with `text` as a JSON body if given."""
        body = text.encode() if text is not None else b""
        typed = "Content-Type: application/json\r\n" if text is not None else ""
        head = (f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n{typed}"
                f"Content-Length: {len(body)}\r\n\r\n").encode()
        start = time.perf_counter()
        self.sock.sendall(head + body)
        status_line = self.reader.readline()
        if not status_line:
            raise ConnectionError("the server closed the connection without an answer")
        length = 0
        while True:
            line = self.reader.readline()
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":", 1)[1])
            if line in (b"\r\n", b""):
                break
        self.reader.read(length)
        self.latencies.append(time.perf_counter() - start)
        status = int(status_line.split()[1])
        self.statuses[status] = self.statuses.get(status, 0) + 1

    def close(self):
        self.reader.close()
        self.sock.close()


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * p / 100.0))] if ordered else 0.0


def strace_calls(path):
    """The total of the calls column of an `strace -c` summary."""
    with open(path) as f:
        for line in f:
            fields = line.split()
            if fields and fields[-1] == "total":
                return int(fields[3 if len(fields) >= 5 else 2])
    return 0


def record_text(n):
    """The body of record n, as registration_floor builds it."""
    return (f'{{"id": "rec-{n:06d}", "label": "Record {n}", "category": "Category {n % 20 + 1:02d}", '
            f'"views": {{"icon": "rec-{n:06d}.svg", "front": "rec-{n:06d}.svg"}}}}')


def post_records(server, numbers_per_client):
    """Posts the records, one client thread per list, and returns a wrk-style
    result."""
    return send_requests(server, [[("POST", "/api/studio/add", record_text(n)) for n in numbers]
                                  for numbers in numbers_per_client])


def send_requests(server, requests_per_client):
    """Sends the (method, path, JSON text or None) requests, one client thread
    per list, and returns a wrk-style result."""
    clients = [Client(server.port) for _ in requests_per_client]

    def run(client, requests):
        try:
            for method, path, text in requests:
                client.send(method, path, text)
        except (OSError, ValueError) as e:
            client.error = str(e)
        finally:
            client.close()

    start = time.perf_counter()
    workers = [threading.Thread(target=run, args=(c, rs)) for c, rs in zip(clients, requests_per_client)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    elapsed = time.perf_counter() - start
    latencies = [l for c in clients for l in c.latencies]
    non_2xx = sum(count for c in clients for status, count in c.statuses.items() if status != 200)
    socket_errors = sum(1 for c in clients if getattr(c, "error", None))
    return {"requests": len(latencies), "duration_us": elapsed * 1e6, "non_2xx": non_2xx,
            "socket_errors": socket_errors,
            "p50_us": percentile(latencies, 50) * 1e6, "p99_us": percentile(latencies, 99) * 1e6}


# --- scenarios -------------------------------------------------------------

class Bench:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.work = tempfile.mkdtemp(prefix="studio-bench-")
        self.cores = os.cpu_count() or 2
        # Server threads (and nginx workers) for the comparisons, each server
        # pinned to the first cores; wrk and the driver get the rest.
        self.server_threads = max(1, min(8, self.cores - self.cores // 2))
        self.wrk_threads = max(1, min(8, self.cores - self.server_threads))
        self.server_cpus = f"0-{self.server_threads - 1}"
        self.load_cpus = f"{self.server_threads}-{self.cores - 1}" if self.cores > 1 else "0"
        self.rows = []
        self.checks = []
        self.libraries = {}

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def library(self, name, *flags):
        """A generated library, made once per run."""
        if name not in self.libraries:
            out = self.path("lib-" + name)
            subprocess.run([os.path.join(self.build, "gen_library"), "--out", out, *flags], check=True)
            self.libraries[name] = out
        return self.libraries[name]

    def large(self):
        return self.library("large")

    def host(self, cwd, threads=None, args=(), quiet=True):
        threads = threads or self.server_threads
        return lambda: start_host(self.build, cwd, threads, self.work, f"0-{threads - 1}", args, quiet)

    def nginx(self, root, workers=None, access_log=None, tls=None):
        workers = workers or self.server_threads
        return lambda: start_nginx(root, workers, self.work, f"0-{workers - 1}", access_log, tls)

    def row(self, scenario, name, result, ratio=None, target=None, passed=None, note=""):
        self.rows.append({"scenario": scenario, "name": name, **result, "ratio": ratio, "target": target,
                          "passed": passed, "note": note})

    def check(self, scenario, what, passed, detail):
        self.checks.append({"scenario": scenario, "what": what, "passed": bool(passed), "detail": detail})

    def ok_answers(self, scenario, name, result):
        self.check(scenario, f"{name}: every answer 2xx, no socket errors",
                   result["non_2xx"] == 0 and result["socket_errors"] == 0 and result["requests"] > 0,
                   f'{result["requests"]} requests, {result["non_2xx"]} non-2xx, {result["socket_errors"]} socket errors')

    def against_nginx(self, scenario, name, path, static_root, static_path, target=0.5):
        s = self.args.seconds
        ours = serve_and_load(self.host(self.large()), path, 64, self.wrk_threads, s)
        ref = serve_and_load(self.nginx(static_root), static_path, 64, self.wrk_threads, s)
        self.ok_answers(scenario, name, ours)
        self.ok_answers(scenario, name + " (nginx)", ref)
        ratio = ours["requests_per_s"] / ref["requests_per_s"]
        self.row(scenario, name, ours, ratio, f">= {target:g} x nginx rps", ratio >= target)
        self.row(scenario, name + " - nginx, static file", ref, note="reference")

    def small_route(self, scenario, name, path, static_root, static_path, rate_target=0.9,
                    cpu_target=1.5, logs=False, tls=None):
        """A small route against nginx serving the same bytes, both with the
        server threads on the server cores, and against the host on one
        thread and core. Runs are repeated, interleaved, and each ratio is
        the median of the ratios of the rounds. With `logs` both write their
        access log to a file (the host its default, nginx its combined log
        unbuffered); with `tls` (certificate, key) both serve TLS."""
        s, lib, runs = self.args.seconds, self.large(), []
        wrk_args = {"scheme": "https"} if tls else {}
        for i in range(self.args.repeat):
            host_args = ["--tls-cert", tls[0], "--tls-key", tls[1]] if tls else []
            log = self.path(f"access-{scenario}-{time.monotonic_ns()}.log") if logs else None
            ours = serve_and_load(self.host(lib, args=[*host_args, *(["--access-log", log] if log else [])],
                                            quiet=not logs), path, 64, self.wrk_threads, s, **wrk_args)
            ref = serve_and_load(self.nginx(static_root, access_log=log and log + ".nginx", tls=tls),
                                 static_path, 64, self.wrk_threads, s, **wrk_args)
            single = serve_and_load(self.host(lib, 1, args=[*host_args, *(["--access-log", log + ".1"] if log else [])],
                                              quiet=not logs), path, 64, self.wrk_threads, s, **wrk_args)
            for label, result in (("", ours), (" (nginx)", ref), (", 1 thread", single)):
                self.ok_answers(scenario, name + label, result)
            runs.append({"ours": ours, "ref": ref, "single": single,
                         "rate": ours["requests_per_s"] / ref["requests_per_s"],
                         "cpu": ours["cpu_s_per_1k"] / ref["cpu_s_per_1k"],
                         "growth": ours["cpu_s_per_1k"] / single["cpu_s_per_1k"]})

        def median(key):
            ordered = sorted(runs, key=lambda r: r[key])
            return ordered[len(ordered) // 2]

        n, rounds = self.server_threads, f"median of {len(runs)} rounds"
        rate, cpu, growth = median("rate"), median("cpu"), median("growth")
        self.row(scenario, f"{name}, {n} threads: rate vs nginx", rate["ours"], rate["rate"],
                 f">= {rate_target:g} x nginx rps", rate["rate"] >= rate_target, rounds)
        self.row(scenario, f"{name}: CPU per request vs nginx", cpu["ours"], cpu["cpu"],
                 f"<= {cpu_target:g} x nginx CPU", cpu["cpu"] <= cpu_target,
                 f'{cpu["ours"]["cpu_s_per_1k"] * 1000:.1f} vs {cpu["ref"]["cpu_s_per_1k"] * 1000:.1f} us; {rounds}')
        self.row(scenario, f"{name}: CPU per request, {n} threads vs 1", growth["single"], growth["growth"],
                 "<= 1.2", growth["growth"] <= 1.2,
                 f'{growth["ours"]["cpu_s_per_1k"] * 1000:.1f} vs {growth["single"]["cpu_s_per_1k"] * 1000:.1f} us; '
                 f'the row shows the 1-thread run; {rounds}')
        self.row(scenario, f"{name} - nginx, static file", rate["ref"], note="reference")

    def scenario1(self):
        lib = self.large()
        self.small_route("1", "GET /api/config", "/api/config", lib, "/config.json", 1.0, 1.2)

    def listing_floor(self, lib, cpus=None, bound=False):
        out = subprocess.run(pinned(cpus, [os.path.join(self.build, "listing_floor"), "--dir", lib, "--seconds",
                                           str(max(1.0, self.args.seconds / 2)), "--dump",
                                           self.path("floor-answer.json")] + (["--bound"] if bound else [])),
                             capture_output=True, text=True, check=True).stdout
        return json.loads(out)

    def stat_calls(self, lib, answers=10):
        """Calls of the stat family per answer: of the host serving GET
        /assets one at a time, and of the floor making as many rounds."""
        if not shutil.which("strace"):
            return None, None
        trace = ["strace", "-f", "-c", "-e", "trace=stat,lstat,fstat,newfstatat,statx", "-o"]
        server = start_host(self.build, lib, 1, self.work)
        try:
            get(server.port, "/assets")
            out = self.path("strace-host.txt")
            tracer = subprocess.Popen(trace + [out, "-p", str(server.proc.pid)], stderr=subprocess.DEVNULL)
            time.sleep(1)  # attached
            for _ in range(answers):
                get(server.port, "/assets")
            tracer.send_signal(signal.SIGINT)
            tracer.wait(timeout=60)
        finally:
            server.stop()
        host = strace_calls(out) / answers

        def floor_calls(rounds):
            out = self.path(f"strace-floor-{rounds}.txt")
            subprocess.run(trace + [out, os.path.join(self.build, "listing_floor"), "--dir", lib, "--rounds",
                                    str(rounds)], capture_output=True, check=True)
            return strace_calls(out)

        # Without the start-up's own calls (the loader's), which a run of no
        # rounds beyond the first makes too.
        return host, (floor_calls(answers) - floor_calls(0)) / answers

    def scenario2(self):
        lib = self.large()
        floor = self.listing_floor(lib)
        server = start_host(self.build, lib, 1, self.work)
        try:
            status, body = get(server.port, "/assets")
        finally:
            server.stop()
        with open(self.path("floor-answer.json"), "rb") as f:
            same = status == 200 and json.loads(body) == json.loads(f.read())
        self.check("2", "the floor builds the same answer as GET /assets", same, f"{len(body)} bytes")

        # The floor and the host on one thread, on the same core, in
        # interleaved rounds; the ratio is the median of the rounds'.
        rounds = []
        for _ in range(self.args.repeat):
            floor = self.listing_floor(lib, "0")
            bound = self.listing_floor(lib, "0", bound=True)
            result = serve_and_load(self.host(lib, 1), "/assets", 64, 4, self.args.seconds)
            self.ok_answers("2", "/assets, 1 thread", result)
            rounds.append((result["cpu_s_per_1k"] / floor["cpu_ms_per_op"], result, floor, bound))
        rounds.sort(key=lambda r: r[0])
        ratio, single, floor, bound = rounds[len(rounds) // 2]
        self.row("2", "GET /assets large, 1 thread: CPU vs floor", single, ratio, "<= 0.6 x floor CPU",
                 ratio <= 0.6,
                 f'floor {floor["cpu_ms_per_op"]:.2f} ms/answer, lower bound {bound["cpu_ms_per_op"]:.2f} '
                 f'(the system calls reading every document and one copy of the answer; the host '
                 f'{single["cpu_s_per_1k"] / bound["cpu_ms_per_op"]:.1f} x it); median of {len(rounds)} rounds')
        host_stats, floor_stats = self.stat_calls(lib)
        if host_stats is not None:
            self.row("2", "GET /assets large: stat calls per answer", {}, host_stats / floor_stats,
                     "<= floor's", host_stats <= floor_stats,
                     f"{host_stats:.0f} against the floor's {floor_stats:.0f} (strace -c)")

        for n in (2, 4, 8):
            if n > max(1, self.cores - 4):
                break
            result = serve_and_load(self.host(lib, n), "/assets", 64, 4, self.args.seconds)
            self.ok_answers("2", f"/assets, {n} threads", result)
            ratio = result["requests_per_s"] / (n * single["requests_per_s"])
            self.row("2", f"GET /assets large, {n} threads: scaling", result, ratio,
                     f">= 0.7 x {n} x 1-thread rps", ratio >= 0.7)

    def scenario3(self):
        per_request = {}
        for packs in (50, 200, 800):
            lib = self.large() if packs == 200 else self.library(f"packs{packs}", "--packs", str(packs))
            result = serve_and_load(self.host(lib), "/assets", 64, 4, self.args.seconds)
            self.ok_answers("3", f"/assets, {packs} packs", result)
            floor = self.listing_floor(lib)
            per_request[packs] = result["cpu_s_per_1k"]
            self.row("3", f"GET /assets, {packs} packs", result,
                     note=f'{result["cpu_s_per_1k"]:.2f} ms CPU/answer; floor {floor["cpu_ms_per_op"]:.2f}')
        first = (per_request[200] - per_request[50]) / 150
        second = (per_request[800] - per_request[200]) / 600
        ratio = second / first if first > 0 else float("inf")
        self.row("3", "cost per added pack, 200-800 vs 50-200", {}, ratio, "<= 1.5 (linear)", ratio <= 1.5,
                 f"{first * 1000:.1f} then {second * 1000:.1f} us CPU per pack")

    def scenario4(self):
        lib = self.large()
        pack = "pack-0100"
        self.small_route("4", f"GET /api/studio/load-pack/{pack}", f"/api/studio/load-pack/{pack}", lib,
                         f"/static/assets/packs/{pack}/package.json", 1.0, 1.2)
        server = start_host(self.build, lib, 1, self.work)
        try:
            status, body = get(server.port, "/api/help/list")
        finally:
            server.stop()
        static = self.path("help-static")
        os.makedirs(static, exist_ok=True)
        with open(os.path.join(static, "help.json"), "wb") as f:
            f.write(body)
        self.check("4", "help list answers 50 pages", status == 200 and len(json.loads(body)) == 50,
                   f"status {status}, {len(body)} bytes")
        self.small_route("4", "GET /api/help/list", "/api/help/list", static, "/help.json")

    def scenario5(self):
        records = self.args.records
        bucket = max(1, records // 5)
        floor_lib = self.library("reg-floor", "--packs", "0", "--empty-catalogue")
        out = subprocess.run([os.path.join(self.build, "registration_floor"), "--dir", floor_lib, "--records",
                              str(records), "--bucket", str(bucket)], capture_output=True, text=True,
                             check=True).stdout
        floor = {b["from"]: b["cpu_ms_per_op"] for b in json.loads(out)["buckets"]}

        lib = self.library("reg", "--packs", "0", "--empty-catalogue")
        server = start_host(self.build, lib, self.server_threads, self.work)
        try:
            for first in range(0, records, bucket):
                numbers = list(range(first, min(records, first + bucket)))
                result = measure(server, lambda: post_records(server, [numbers]))
                self.ok_answers("5", f"sequential registrations {first}-{numbers[-1] + 1}", result)
                ratio = result["cpu_s_per_1k"] / floor[first]
                self.row("5", f"POST /api/studio/add, 1 conn, records {first}-{numbers[-1] + 1}", result, ratio,
                         "<= 2 x floor CPU", ratio <= 2.0, f"floor {floor[first]:.2f} ms/record")
            concurrent = max(8, records // 10)
            lists = [list(range(records + c, records + concurrent, 8)) for c in range(8)]
            result = measure(server, lambda: post_records(server, lists))
            self.ok_answers("5", "concurrent registrations", result)
            self.row("5", f"POST /api/studio/add, 8 conns, records {records}-{records + concurrent}", result,
                     note="8 clients take turns on the catalogue lock")
        finally:
            server.stop()
        with open(os.path.join(lib, "static", "assets.json"), encoding="utf-8") as f:
            stored = [a["id"] for a in json.load(f)["assets"]]
        expected = [f"rec-{n:06d}" for n in range(records + concurrent)]
        self.check("5", "every registered record is stored, once",
                   len(stored) == len(set(stored)) and sorted(stored) == expected and
                   stored[:records] == expected[:records],
                   f"{len(stored)} stored of {len(expected)}")

    def scenario6(self):
        def save(build, vary):
            """Saves of 20 x 8 KB into a fresh copy of the small library from
            `build`'s host: the same images each time, or (vary) images of
            each save's own, so that each re-save replaces all 21 files."""
            lib = self.path(f"lib-save-{time.monotonic_ns()}")
            shutil.copytree(os.path.join(self.args.source, "examples", "library"), lib)
            n = self.server_threads
            result = serve_and_load(lambda: start_host(build, lib, n, self.work, f"0-{n - 1}"),
                                    "/api/studio/save-pack", 8, min(4, self.wrk_threads), self.args.seconds,
                                    warm=False, script="save_pack.lua", script_args=(20, 8192, 4, int(vary)))
            return result, lib

        same, _ = save(self.build, False)
        self.ok_answers("6", "pack saves", same)
        self.row("6", "POST /api/studio/save-pack, 20 x 8 KB uploads, 8 conns", same,
                 note=f'{same["cpu_s_per_1k"]:.2f} ms CPU per save; the same images every save')
        runs = []
        for _ in range(self.args.repeat if self.args.reference else 1):
            ref = save(self.args.reference, True)[0] if self.args.reference else None
            ours, lib = save(self.build, True)
            self.ok_answers("6", "pack saves of new images", ours)
            trash = os.path.join(lib, "static", ".trash")
            kept = len([n for n in os.listdir(trash) if not n.startswith(".")]) if os.path.isdir(trash) else 0
            # Every save but the first of each of the 16 pack ids replaced all it wrote.
            self.check("6", "every re-save kept what it replaced in the trash", kept >= ours["requests"] - 16,
                       f'{kept} trash entries for {ours["requests"]} saves')
            run = {"ours": ours, "ref": ref}
            if ref:
                self.ok_answers("6", "pack saves of new images, reference", ref)
                run["cpu"] = ours["cpu_s_per_1k"] / ref["cpu_s_per_1k"]
                run["time"] = ref["requests_per_s"] / ours["requests_per_s"]
            runs.append(run)
        name = "POST /api/studio/save-pack, 20 x 8 KB new images each save, 8 conns"
        if not self.args.reference:
            ours = runs[0]["ours"]
            self.row("6", name, ours, note=f'{ours["cpu_s_per_1k"]:.2f} ms CPU per save')
            return

        def median(key):
            ordered = sorted(runs, key=lambda r: r[key])
            return ordered[len(ordered) // 2]

        rounds = f"median of {len(runs)} rounds"
        cpu, time_ = median("cpu"), median("time")
        self.row("6", f"{name}: time per save vs reference", time_["ours"], time_["time"],
                 "<= 1.3 x reference", time_["time"] <= 1.3,
                 f'{1000 / time_["ours"]["requests_per_s"] * 8:.1f} vs '
                 f'{1000 / time_["ref"]["requests_per_s"] * 8:.1f} ms a save per connection; {rounds}')
        self.row("6", f"{name}: CPU per save vs reference", cpu["ours"], cpu["cpu"],
                 "<= 1.3 x reference", cpu["cpu"] <= 1.3,
                 f'{cpu["ours"]["cpu_s_per_1k"]:.2f} vs {cpu["ref"]["cpu_s_per_1k"]:.2f} ms; {rounds}')
        self.row("6", f"{name} - reference build", cpu["ref"], note=f"reference ({self.args.reference})")

    def scenario7(self):
        out = subprocess.run([os.path.join(self.build, "json_bench"), f"--library={self.large()}",
                              "--benchmark_format=json", f"--benchmark_min_time={max(0.2, self.args.seconds / 20)}",
                              "--benchmark_repetitions=3", "--benchmark_enable_random_interleaving=true",
                              "--benchmark_report_aggregates_only=true"],
                             capture_output=True, text=True, check=True).stdout
        speeds = {}
        for b in json.loads(out)["benchmarks"]:
            if b.get("aggregate_name") == "median":
                speeds[b["run_name"]] = b["bytes_per_second"] / 1e6
        for which, label in (("0", "catalogue"), ("1", "manifests")):
            ours = speeds[f"OurReader/{which}"]
            ref = speeds[f"RapidJsonDocument/{which}"]
            ratio = ours / ref
            self.row("7", f"reader, {label}", {"mb_per_s": ours}, ratio, ">= 0.5 x RapidJSON Document", ratio >= 0.5,
                     f'RapidJSON {ref:.0f} MB/s (same rules), {speeds[f"RapidJsonDocumentDefault/{which}"]:.0f} '
                     f'MB/s (default flags)')
            w = speeds[f"OurStoredWriter/{which}"]
            p = speeds[f"RapidJsonPrettyWriter/{which}"]
            self.row("7", f"stored-form writer, {label}", {"mb_per_s": w}, w / p, note=f"PrettyWriter {p:.0f} MB/s")

    def scenario8(self):
        lib = self.large()
        icon = os.path.join(lib, "static", "assets", "bench-icon.svg")
        shutil.copyfile(os.path.join(self.args.source, "examples", "library", "static", "assets", "database.svg"),
                        icon)
        path = "/static/assets/bench-icon.svg"
        self.against_nginx("8", f"GET {path} ({os.path.getsize(icon)} B)", path, lib, path, 0.9)

    def scenario9(self):
        lib = self.large()
        plain = serve_and_load(self.host(lib), "/assets", 64, 4, self.args.seconds)
        gzip = serve_and_load(self.host(lib), "/assets", 64, 4, self.args.seconds,
                              headers=("Accept-Encoding: gzip",))
        self.ok_answers("9", "/assets identity", plain)
        self.ok_answers("9", "/assets gzip", gzip)
        plain_kb = plain["bytes"] / max(1, plain["requests"]) / 1000
        gzip_kb = gzip["bytes"] / max(1, gzip["requests"]) / 1000
        self.check("9", "gzip answers are smaller", gzip_kb < plain_kb / 4, f"{plain_kb:.0f} KB -> {gzip_kb:.0f} KB")
        added_ms = gzip["cpu_s_per_1k"] - plain["cpu_s_per_1k"]
        saved_ms = (plain_kb - gzip_kb) * 8 / 1e6 * 1000  # at 1 Gbit/s
        self.row("9", "GET /assets large, 64 conns, identity", plain, note=f"{plain_kb:.0f} KB per answer")
        ratio = added_ms / saved_ms if saved_ms > 0 else float("inf")
        self.row("9", "GET /assets large, 64 conns, gzip", gzip, ratio,
                 "added CPU <= time saved at 1 Gbit/s", ratio <= 1.0,
                 f"{gzip_kb:.0f} KB per answer; CPU {added_ms:+.2f} ms/answer "
                 f"({gzip['cpu_s_per_1k'] / plain['cpu_s_per_1k']:.2f} x); saves {saved_ms:.1f} ms at 1 Gbit/s")

    def scenario10(self):
        """GET /api/config while 32 clients register records back to back."""
        lib = self.library("reg-load")
        server = start_host(self.build, lib, self.server_threads, self.work, self.server_cpus)
        s = self.args.seconds
        try:
            get(server.port, "/api/config")
            alone = measure(server, lambda: wrk(server.port, "/api/config", 4, 2, s))
            stop = threading.Event()
            clients = [Client(server.port) for _ in range(32)]
            posted = [[] for _ in clients]

            def register(c):
                try:
                    while not stop.is_set():
                        n = c * 1000000 + len(posted[c])
                        clients[c].post_json("/api/studio/add", record_text(n))
                        posted[c].append(n)
                except (OSError, ValueError) as e:
                    clients[c].error = str(e)
                finally:
                    clients[c].close()

            threads = [threading.Thread(target=register, args=(c,)) for c in range(len(clients))]
            for t in threads:
                t.start()
            time.sleep(0.5)
            start = time.perf_counter()
            loaded = measure(server, lambda: wrk(server.port, "/api/config", 4, 2, s))
            stop.set()
            for t in threads:
                t.join()
            elapsed = time.perf_counter() - start
        finally:
            server.stop()
        self.ok_answers("10", "GET /api/config alone", alone)
        self.ok_answers("10", "GET /api/config beside registrations", loaded)
        numbers = [n for p in posted for n in p]
        latencies = [l for c in clients for l in c.latencies]
        failed = sum(count for c in clients for status, count in c.statuses.items() if status != 200)
        errors = [c.error for c in clients if getattr(c, "error", None)]
        with open(os.path.join(lib, "static", "assets.json"), encoding="utf-8") as f:
            stored = [a["id"] for a in json.load(f)["assets"] if a["id"].startswith("rec-")]
        self.check("10", "every registration answered 200 and is stored, once",
                   failed == 0 and not errors and len(stored) == len(set(stored)) and
                   sorted(stored) == sorted(f"rec-{n:06d}" for n in numbers),
                   f"{len(numbers)} answered, {failed} not 200, {len(errors)} client errors, {len(stored)} stored")
        self.row("10", "GET /api/config, 4 conns, alone", alone, note="reference")
        ratio = loaded["requests_per_s"] / alone["requests_per_s"]
        p99_ms = loaded["p99_us"] / 1000
        self.row("10", "GET /api/config, 4 conns, beside 32 registering clients", loaded, ratio,
                 ">= 0.5 x alone rps, p99 < 10 ms", ratio >= 0.5 and p99_ms < 10,
                 f"{len(numbers) / elapsed:.0f} registrations/s, their p99 "
                 f"{percentile(latencies, 99) * 1000:.0f} ms")

    def scenario11(self):
        """Peak memory of listings of 2000 packs, by number of connections."""
        lib = self.library("packs2000", "--packs", "2000")
        server = start_host(self.build, lib, 1, self.work)
        try:
            status, body = get(server.port, "/assets")
        finally:
            server.stop()
        self.check("11", "the 2000-pack listing is no error listing",
                   status == 200 and b'"error"' not in body[:64] and b'"packs":[' in body,
                   f"status {status}, {len(body) / 1e6:.1f} MB")
        for connections in (16, 64, 256):
            result = serve_and_load(self.host(lib), "/assets", connections, self.wrk_threads, self.args.seconds)
            self.ok_answers("11", f"/assets, 2000 packs, {connections} connections", result)
            rss = result["peak_rss_mb"]
            self.row("11", f"GET /assets 2000 packs ({len(body) / 1e6:.1f} MB), {connections} conns: peak RSS",
                     result, rss / 256, "<= 256 MB", rss <= 256)
        # Clients that ask and do not read: every answer would wait for its
        # socket in memory.
        for connections in (64, 256):
            server = start_host(self.build, lib, self.server_threads, self.work, self.server_cpus)
            try:
                clients = []
                for _ in range(connections):
                    s = socket.create_connection(("127.0.0.1", server.port), timeout=60)
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                    s.sendall(b"GET /assets HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                    clients.append(s)
                time.sleep(max(5.0, self.args.seconds))
                rss = server.hwm_mb()
                for s in clients:
                    s.close()
            finally:
                server.stop()
            self.row("11", f"GET /assets 2000 packs, {connections} conns that do not read: peak RSS",
                     {"peak_rss_mb": rss}, rss / 256, "<= 256 MB", rss <= 256)

    def scenario12(self):
        """64 uploads of just under the body limit at once, at the defaults."""
        lib = self.path("lib-uploads")
        os.makedirs(os.path.join(lib, "static", "assets"))
        with open(os.path.join(lib, "static", "assets.json"), "w") as f:
            f.write('{"assets": [], "categories": []}')
        uploads, limit = 64, 64 << 20
        boundary = b"----bench-upload-boundary"
        tail = b"\r\n--" + boundary + b"--\r\n"
        # One shared block keeps the driver small; each upload starts with its
        # own number, so that every stored file can be told from the others.
        block = bytes(range(256)) * ((limit - 4096) // 256)
        statuses = [None] * uploads

        def upload(i):
            part = (b"--" + boundary + b'\r\nContent-Disposition: form-data; name="file"; filename="u'
                    + str(i).encode() + b'.bin"\r\n\r\n')
            mark = b"%08d" % i
            length = len(part) + len(mark) + len(block) + len(tail)
            head = (b"POST /api/studio/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                    b"Content-Type: multipart/form-data; boundary=" + boundary +
                    b"\r\nContent-Length: " + str(length).encode() + b"\r\n\r\n")
            try:
                with socket.create_connection(("127.0.0.1", server.port), timeout=300) as s:
                    for piece in (head, part, mark, block, tail):
                        s.sendall(piece)
                    answer = s.makefile("rb").readline()
                    statuses[i] = int(answer.split()[1]) if answer else None
            except OSError as e:
                statuses[i] = str(e)

        server = start_host(self.build, lib, self.server_threads, self.work, self.server_cpus)
        try:
            cpu_before = server.cpu()
            start = time.perf_counter()
            threads = [threading.Thread(target=upload, args=(i,)) for i in range(uploads)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            elapsed = time.perf_counter() - start
            cpu = server.cpu() - cpu_before
            rss = server.hwm_mb()
        finally:
            server.stop()
        whole = 0
        for i in range(uploads):
            path = os.path.join(lib, "static", "assets", f"u{i}.bin")
            try:
                with open(path, "rb") as f:
                    whole += f.read(8) == b"%08d" % i and f.read() == block
                os.remove(path)
            except OSError:
                pass
        self.check("12", "every upload answered 200 and stored whole",
                   statuses.count(200) == uploads and whole == uploads,
                   f"{statuses.count(200)} of {uploads} answered 200, {whole} stored whole")
        result = {"requests": uploads, "requests_per_s": uploads / elapsed,
                  "cpu_s_per_1k": cpu * 1000 / uploads, "peak_rss_mb": rss}
        self.row("12", f"POST /api/studio/upload, {uploads} x {(limit - 4096) / 2**20:.0f} MiB at once: peak RSS",
                 result, rss / 512, "<= 512 MB", rss <= 512,
                 f"{uploads * len(block) / elapsed / 2**20:.0f} MiB/s stored")

    def users_file(self, name, users):
        """A users file of bcrypt hashes made by htpasswd -B, as an operator
        makes one."""
        path = self.path(name)
        with open(path, "w") as f:
            for user, password in users:
                line = subprocess.run(["htpasswd", "-n", "-b", "-B", user, password], capture_output=True,
                                      text=True, check=True).stdout.splitlines()[0]
                f.write(line + "\n")
        return path

    def scenario13(self):
        """Signing in: a config request with credentials checked a moment
        before costs at most 1.2 times an anonymous one; and refusing an
        unknown name takes as long as refusing a wrong password."""
        import base64
        s, lib, runs = self.args.seconds, self.large(), []
        writers = self.users_file("writers", [("ed", "ed-pw")])
        readers = self.users_file("readers", [("rita", "rita-pw")])
        users = ("--writers", writers, "--readers", readers)
        authorization = "Authorization: Basic " + base64.b64encode(b"rita:rita-pw").decode()
        for _ in range(self.args.repeat):
            anonymous = serve_and_load(self.host(lib), "/api/config", 64, self.wrk_threads, s)
            signed_in = serve_and_load(self.host(lib, args=users), "/api/config", 64, self.wrk_threads, s,
                                       warm=False, headers=(authorization,))
            self.ok_answers("13", "GET /api/config signed in", signed_in)
            runs.append({"anonymous": anonymous, "signed_in": signed_in,
                         "cpu": signed_in["cpu_s_per_1k"] / anonymous["cpu_s_per_1k"]})
        median = sorted(runs, key=lambda r: r["cpu"])[len(runs) // 2]
        self.row("13", "GET /api/config as a reader: CPU per request vs anonymous", median["signed_in"],
                 median["cpu"], "<= 1.2 x anonymous CPU", median["cpu"] <= 1.2,
                 f'{median["signed_in"]["cpu_s_per_1k"] * 1000:.1f} vs '
                 f'{median["anonymous"]["cpu_s_per_1k"] * 1000:.1f} us; median of {len(runs)} rounds')

        # Each attempt comes from a loopback address of its own (the host
        # tells clients apart by address), so that the limit on failures
        # never answers instead of the hash check. Sequential, alternating,
        # so that the two kinds see the same machine.
        server = start_host(self.build, lib, self.server_threads, self.work, self.server_cpus,
                            ("--writers", writers))
        times = {"wrong password": [], "unknown name": []}
        refused = 0
        attempts = max(100, int(s * 40))
        try:
            for i in range(attempts):
                kind = "wrong password" if i % 2 == 0 else "unknown name"
                user = b"ed" if i % 2 == 0 else b"nobody%d" % i
                token = base64.b64encode(user + b":guess%d" % i).decode()
                source = (f"127.1.{i // 250}.{i % 250 + 1}", 0)
                conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=60,
                                                  source_address=source)
                conn.connect()
                began = time.perf_counter()
                conn.request("POST", "/api/studio/add", body=b"{}",
                             headers={"Authorization": "Basic " + token, "Content-Type": "application/json"})
                response = conn.getresponse()
                response.read()
                times[kind].append(time.perf_counter() - began)
                refused += response.status == 401
                conn.close()
        finally:
            server.stop()
        self.check("13", "every guess answered 401", refused == attempts, f"{refused} of {attempts}")
        medians = {kind: percentile(values, 50) for kind, values in times.items()}
        ratio = medians["unknown name"] / medians["wrong password"]
        for kind in times:
            self.row("13", f"POST refused: {kind}", {"p50_us": medians[kind] * 1e6,
                                                     "p99_us": percentile(times[kind], 99) * 1e6},
                     note=f"{len(times[kind])} sequential attempts")
        self.row("13", "refusal time, unknown name vs wrong password", {}, ratio, "0.9 to 1.1",
                 0.9 <= ratio <= 1.1, f'medians {medians["unknown name"] * 1000:.2f} vs '
                 f'{medians["wrong password"] * 1000:.2f} ms over {attempts} attempts')
    def stored_ids(self, lib, prefix="rec-"):
        with open(os.path.join(lib, "static", "assets.json"), encoding="utf-8") as f:
            return [a["id"] for a in json.load(f)["assets"] if str(a["id"]).startswith(prefix)]

    def scenario14(self):
        """Registrations from 1, 8 and 32 writers at once on a 5,000-record
        catalogue: each run posts the same number of records to the same
        catalogue (put back before every run), in interleaved rounds; with
        BENCH_REFERENCE the one writer of another build runs in each round
        too."""
        lib = self.library("reg5000", "--builtin", "5000", "--packs", "0")
        catalogue = os.path.join(lib, "static", "assets.json")
        with open(catalogue, "rb") as f:
            original = f.read()
        total = 640
        builds = [("ours", self.build)]
        if self.args.reference:
            builds.append(("reference", os.path.abspath(self.args.reference)))
        runs = {}
        next_number = 0
        for _ in range(self.args.repeat):
            for label, build in builds:
                server = start_host(build, lib, self.server_threads, self.work, self.server_cpus)
                try:
                    for writers in ((1, 8, 32) if label == "ours" else (1,)):
                        with open(catalogue + ".bench", "wb") as f:
                            f.write(original)
                        os.replace(catalogue + ".bench", catalogue)
                        numbers = list(range(next_number, next_number + total))
                        next_number += total
                        lists = [numbers[c::writers] for c in range(writers)]
                        result = measure(server, lambda: post_records(server, lists))
                        self.ok_answers("14", f"{label}, {writers} writers", result)
                        stored = self.stored_ids(lib)
                        expected = [f"rec-{n:06d}" for n in numbers]
                        self.check("14", f"{label}, {writers} writers: every 200 stored once",
                                   sorted(stored) == expected and result["non_2xx"] == 0,
                                   f"{len(stored)} stored of {len(expected)}")
                        runs.setdefault((label, writers), []).append(result)
                finally:
                    server.stop()

        def rate(label, writers, i):
            return runs[(label, writers)][i]["requests_per_s"]

        def median_round(key):
            rounds = sorted(range(self.args.repeat), key=key)
            return rounds[len(rounds) // 2]

        one = runs[("ours", 1)]
        i = median_round(lambda i: rate("ours", 1, i))
        if self.args.reference:
            r = median_round(lambda i: rate("ours", 1, i) / rate("reference", 1, i))
            ratio = rate("ours", 1, r) / rate("reference", 1, r)
            self.row("14", "POST /api/studio/add, 5,000 records, 1 writer", one[r], ratio,
                     ">= 1.0 x reference's 1 writer", ratio >= 1.0,
                     f'reference {rate("reference", 1, r):.0f}/s; '
                     f'{one[r]["cpu_s_per_1k"]:.2f} ms CPU per registration; median of {self.args.repeat} rounds')
            self.row("14", "POST /api/studio/add, 5,000 records, 1 writer - reference", runs[("reference", 1)][r],
                     note=f"{os.path.abspath(self.args.reference)}")
        else:
            self.row("14", "POST /api/studio/add, 5,000 records, 1 writer", one[i],
                     note=f'{one[i]["cpu_s_per_1k"]:.2f} ms CPU per registration; median of {self.args.repeat} rounds')
        for writers, target in ((8, 4), (32, 10)):
            r = median_round(lambda i: rate("ours", writers, i) / rate("ours", 1, i))
            ratio = rate("ours", writers, r) / rate("ours", 1, r)
            result = runs[("ours", writers)][r]
            self.row("14", f"POST /api/studio/add, 5,000 records, {writers} writers", result, ratio,
                     f">= {target} x 1 writer", ratio >= target,
                     f'{result["cpu_s_per_1k"]:.2f} ms CPU per registration; median of {self.args.repeat} rounds')

    def grown(self, lib, registrations=40):
        """A listing load on a one-thread host and registrations one at a
        time from one client on another host, of the library `lib`."""
        listing = serve_and_load(self.host(lib, 1), "/assets", 8, 2, self.args.seconds)
        server = start_host(self.build, lib, self.server_threads, self.work, self.server_cpus)
        try:
            first = 9_000_000
            numbers = list(range(first, first + registrations))
            registered = measure(server, lambda: post_records(server, [numbers]))
        finally:
            server.stop()
        return listing, registered

    def edited(self, build, lib, n, edits=20):
        """PATCHes of a record's label, then DELETEs of as many other records,
        one at a time from one client, spread over the catalogue of `n`
        records; each kind on a host of its own, so that its peak RSS is that
        kind's. The DELETEs remove the records from `lib`."""
        step = n // edits
        patches = [("PATCH", f"/api/library/assets/asset-{i * step:04d}", f'{{"label": "Edited {i}"}}')
                   for i in range(edits)]
        deletes = [("DELETE", f"/api/library/assets/asset-{i * step + 1:04d}", None) for i in range(edits)]
        results = []
        for requests in (patches, deletes):
            server = start_host(build, lib, self.server_threads, self.work, self.server_cpus)
            try:
                results.append(measure(server, lambda: send_requests(server, [requests])))
            finally:
                server.stop()
        return results

    def scenario15(self):
        """The library grown: catalogues of 1,000, 10,000 and 100,000 records,
        and the "large" library with 2,000 packs. For each, CPU per listing
        (a one-thread host, 8 connections) and per registration (one client,
        one at a time), and the host's peak RSS; the cost per added record
        between 10,000 and 100,000 at most 1.5 times that between 1,000 and
        10,000, for both. At 10,000 and 100,000 records also CPU and peak RSS
        per PATCH and per DELETE of one record (one client, one at a time),
        and the reference's where one is given."""
        sizes = (1000, 10000, 100000)
        measured = {}
        for n in sizes:
            lib = self.library(f"records{n}", "--builtin", str(n), "--packs", "0")
            measured[n] = self.grown(lib)
        measured["packs"] = self.grown(self.library("packs2000", "--packs", "2000"))
        # Edits of one record (the catalogue rewritten), in copies of the
        # grown libraries so that the reference edits the same records.
        builds = [("ours", self.build)] + ([("reference", self.args.reference)] if self.args.reference else [])
        edits = {}
        for n in (10000, 100000):
            for label, build in builds:
                lib = self.path(f"lib-records{n}-edits-{label}")
                shutil.rmtree(lib, ignore_errors=True)
                shutil.copytree(self.library(f"records{n}", "--builtin", str(n), "--packs", "0"), lib)
                edits[(n, label)] = self.edited(build, lib, n)
        for key, (listing, registered) in measured.items():
            what = f"{key:,} records" if key != "packs" else "1,000 records and 2,000 packs"
            self.ok_answers("15", f"/assets, {what}", listing)
            self.ok_answers("15", f"registrations, {what}", registered)
            answer_mb = listing["bytes"] / max(1, listing["requests"]) / 1e6
            self.row("15", f"GET /assets, {what}", listing,
                     note=f'{listing["cpu_s_per_1k"]:.2f} ms CPU per answer of {answer_mb:.1f} MB')
            self.row("15", f"POST /api/studio/add, {what}, 1 client", registered,
                     note=f'{registered["cpu_s_per_1k"]:.2f} ms CPU per registration')
        for (n, label), (patched, deleted) in edits.items():
            suffix = " - reference" if label == "reference" else ""
            for method, result in (("PATCH", patched), ("DELETE", deleted)):
                self.ok_answers("15", f"{method} of a record, {n:,} records{suffix}", result)
                self.row("15", f"{method} /api/library/assets/<id>, {n:,} records, 1 client{suffix}", result,
                         note=f'{result["cpu_s_per_1k"]:.2f} ms CPU per {method}' +
                              (f"; {os.path.abspath(self.args.reference)}" if suffix else ""))
        for label, index in (("listing", 0), ("registration", 1)):
            cost = {n: measured[n][index]["cpu_s_per_1k"] for n in sizes}
            first = (cost[10000] - cost[1000]) / 9000
            second = (cost[100000] - cost[10000]) / 90000
            ratio = second / first if first > 0 else float("inf")
            self.row("15", f"{label}: cost per added record, 10k-100k vs 1k-10k", {}, ratio, "<= 1.5",
                     ratio <= 1.5, f"{first * 1e6:.2f} then {second * 1e6:.2f} ns CPU per record")

    def scenario16(self):
        """Scenarios 1 and 4 with both servers logging every request to a file:
        the host its default access log (batched per thread), nginx its
        combined log unbuffered."""
        lib = self.large()
        pack = "pack-0100"
        self.small_route("16", "GET /api/config, both logging", "/api/config", lib, "/config.json", 1.0, 1.2,
                         logs=True)
        self.small_route("16", f"GET /api/studio/load-pack/{pack}, both logging", f"/api/studio/load-pack/{pack}",
                         lib, f"/static/assets/packs/{pack}/package.json", 1.0, 1.2, logs=True)

    def certificate(self):
        """A self-signed certificate and key for 127.0.0.1, made once a run."""
        cert, key = self.path("bench.pem"), self.path("bench.key")
        if not os.path.exists(cert):
            subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                            "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1"],
                           check=True, capture_output=True)
        return cert, key

    def scenario17(self):
        """GET /api/config over TLS, both servers with the same certificate,
        keep-alive connections, against nginx over TLS."""
        lib = self.large()
        tls = self.certificate()
        s, runs = self.args.seconds, []
        for _ in range(self.args.repeat):
            ours = serve_and_load(self.host(lib, args=["--tls-cert", tls[0], "--tls-key", tls[1]]), "/api/config",
                                  64, self.wrk_threads, s, scheme="https")
            ref = serve_and_load(self.nginx(lib, tls=tls), "/config.json", 64, self.wrk_threads, s, scheme="https")
            self.ok_answers("17", "config over TLS", ours)
            self.ok_answers("17", "config over TLS (nginx)", ref)
            runs.append({"ours": ours, "ref": ref, "rate": ours["requests_per_s"] / ref["requests_per_s"]})
        median = sorted(runs, key=lambda r: r["rate"])[len(runs) // 2]
        cpu = median["ours"]["cpu_s_per_1k"] / median["ref"]["cpu_s_per_1k"]
        self.row("17", "GET /api/config over TLS: rate vs nginx over TLS", median["ours"], median["rate"],
                 ">= 0.8 x nginx rps", median["rate"] >= 0.8,
                 f"CPU per request {cpu:.2f} x nginx's; median of {len(runs)} rounds")
        self.row("17", "GET /api/config over TLS - nginx over TLS, static file", median["ref"], note="reference")

    def allocations(self, lib, path, requests):
        """The heap allocations outside the handlers of studio-host-counting
        (one thread, its default access log to a file) after 3,000 requests
        to warm it up and `requests` more on one keep-alive connection."""
        log = self.path(f"alloc-{time.monotonic_ns()}.log")
        server = start_host(self.build, lib, 1, self.work, args=("--access-log", log), quiet=False,
                            program="studio-host-counting")
        try:
            with socket.create_connection(("127.0.0.1", server.port), timeout=60) as sock:
                reader = sock.makefile("rb")
                request = f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode()
                for _ in range(3000 + requests):
                    sock.sendall(request)
                    status = reader.readline()
                    length = 0
                    while True:
                        line = reader.readline()
                        if line.lower().startswith(b"content-length:"):
                            length = int(line.split(b":", 1)[1])
                        if line in (b"\r\n", b""):
                            break
                    reader.read(length)
                    if b" 200 " not in status:
                        raise RuntimeError(f"{path}: {status!r}")
                reader.close()
        finally:
            server.stop()
        text = open(server.err_path).read()
        found = re.search(r"allocations: (\d+) outside handlers, (\d+) in all", text)
        if not found:
            raise RuntimeError("studio-host-counting printed no count:\n" + text)
        return int(found.group(1)), int(found.group(2))

    def scenario18(self):
        """Heap allocations per request outside the handler (the host's own:
        reading, routing, answering, logging) on a keep-alive connection,
        counted by studio-host-counting's operator new: the difference of a
        run of 12,000 requests and one of 2,000, after the same warm-up."""
        lib = self.large()
        icon = os.path.join(lib, "static", "assets", "bench-icon.svg")
        shutil.copyfile(os.path.join(self.args.source, "examples", "library", "static", "assets", "database.svg"),
                        icon)
        for path in ("/api/config", "/api/studio/load-pack/pack-0100", "/static/assets/bench-icon.svg"):
            short, long = self.allocations(lib, path, 2000), self.allocations(lib, path, 12000)
            outside = (long[0] - short[0]) / 10000
            everything = (long[1] - short[1]) / 10000
            self.row("18", f"GET {path}: heap allocations per request outside the handler", {}, outside, "0",
                     outside == 0, f"{everything:.1f} per request with the handler's")

    def run(self, only):
        scenarios = [self.scenario1, self.scenario2, self.scenario3, self.scenario4, self.scenario5,
                     self.scenario6, self.scenario7, self.scenario8, self.scenario9, self.scenario10,
                     self.scenario11, self.scenario12, self.scenario13, self.scenario14,
                     self.scenario15, self.scenario16, self.scenario17, self.scenario18]
        # "125" names scenarios 1, 2 and 5, "10" scenario 10, "1,10" 1 and 10.
        if "," in only or (only.isdigit() and 10 <= int(only) <= len(scenarios)):
            wanted = set(only.split(","))
        else:
            wanted = set(only)
        try:
            for i, scenario in enumerate(scenarios, 1):
                if only and str(i) not in wanted:
                    continue
                print(f"bench: scenario {i}...", file=sys.stderr, flush=True)
                scenario()
        finally:
            shutil.rmtree(self.work, ignore_errors=True)


# --- report ----------------------------------------------------------------

def fmt(value, pattern):
    return "" if value is None else format(value, pattern)


def table(rows):
    head = ["#", "scenario", "req/s", "p50 ms", "p99 ms", "CPU s/1k req", "RSS MB", "ratio", "target", "ok", "note"]
    lines = []
    for r in rows:
        rate = fmt(r.get("requests_per_s"), ".0f") if "requests_per_s" in r else fmt(r.get("mb_per_s"), ".0f") + (
            " MB/s" if "mb_per_s" in r else "")
        lines.append([r["scenario"], r["name"], rate,
                      fmt(r["p50_us"] / 1000 if "p50_us" in r else None, ".2f"),
                      fmt(r["p99_us"] / 1000 if "p99_us" in r else None, ".2f"),
                      fmt(r.get("cpu_s_per_1k"), ".3f"), fmt(r.get("peak_rss_mb"), ".1f"),
                      fmt(r["ratio"], ".2f"), r["target"] or "",
                      "" if r["passed"] is None else ("yes" if r["passed"] else "NO"), r["note"]])
    out = ["| " + " | ".join(head) + " |", "|" + "|".join("---" for _ in head) + "|"]
    out += ["| " + " | ".join(str(c) for c in line) + " |" for line in lines]
    return "\n".join(out)


def parse_cpus(text):
    first, _, last = text.partition("-")
    return set(range(int(first), int(last or first) + 1))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--seconds", type=float, default=5)
    parser.add_argument("--records", type=int, default=5000)
    parser.add_argument("--only", default="", help="scenario numbers to run, e.g. 125 or 1,10")
    parser.add_argument("--repeat", type=int, default=3, help="rounds of the comparisons of small routes")
    parser.add_argument("--reference", default="",
                        help="a build folder of another commit to compare with: its pack saves "
                             "(scenario 6) and its one registering writer (scenario 14)")
    args = parser.parse_args()

    bench = Bench(args)
    global LOAD_CPUS
    LOAD_CPUS = bench.load_cpus
    # The driver and its clients stay off the servers' cores.
    os.sched_setaffinity(0, parse_cpus(bench.load_cpus))
    bench.run(args.only)
    machine = {"cores": bench.cores, "kernel": os.uname().release, "server_threads": bench.server_threads,
               "server_cpus": bench.server_cpus, "load_cpus": bench.load_cpus, "wrk_threads": bench.wrk_threads,
               "seconds_per_run": args.seconds}
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "w") as f:
        json.dump({"machine": machine, "rows": bench.rows, "checks": bench.checks}, f, indent=2)
    print(f"{bench.cores} cores, kernel {machine['kernel']}; studio-host and nginx with "
          f"{bench.server_threads} threads/workers on cores {bench.server_cpus}, wrk with up to "
          f"{bench.wrk_threads} threads and the driver on cores {bench.load_cpus}, {args.seconds:g} s per run\n")
    print(table(bench.rows))
    failed = [c for c in bench.checks if not c["passed"]]
    print(f"\nchecks: {len(bench.checks) - len(failed)} passed, {len(failed)} failed")
    for c in failed:
        print(f"  scenario {c['scenario']}: {c['what']}: {c['detail']}")
    missed = [r for r in bench.rows if r["passed"] is False]
    print(f"targets: {sum(1 for r in bench.rows if r['passed'])} met, {len(missed)} missed")
    print(f"results: {args.out}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
