#!/usr/bin/env bash
# Interface pass benchmark: runs the real server against the central-service double twice, once with
# 10 jobs, 10 history entries and 10 clients, once with 10,000 jobs, 10,000 history entries and 1,000
# clients, and prints for each in one table:
#   - the longest delay of a port probe sent every 50 ms while the server loads and shows the lists
#     (target: no probe delayed over 100 ms at 10,000 jobs);
#   - the server's CPU share over 30 s once the lists are shown (target: under 5 % of one core);
#   - the delay from an upload's "complete" to the add_job the service receives, the median of three
#     uploads, each sent as soon as the previous one was reported (target: at 10,000 jobs within
#     1.5 s of the delay at 10 jobs). The unzip thread unpacks every 10 s, which is most of it.
#
# QV_BUILD_DIR names an existing build folder to use instead of building the default preset.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

build=${QV_BUILD_DIR:-build/default}
if [ -z "${QV_BUILD_DIR:-}" ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default --target quorvanta-server qv-service-double qv-upload-sender >/dev/null
fi
export QV_BENCH_BUILD="$PWD/$build" QV_BENCH_OUT="$PWD/bench/out/interface-pass"
exec python3 - <<'PY'
import json, os, signal, socket, ssl, statistics, subprocess, sys, threading, time

build = os.environ["QV_BENCH_BUILD"]
out = os.environ["QV_BENCH_OUT"]
server_bin = f"{build}/src/quorvanta-server"
double_bin = f"{build}/tools/service-double/qv-service-double"
sender_bin = f"{build}/tools/upload-sender/qv-upload-sender"
ticks = os.sysconf("SC_CLK_TCK")
procs = []


def stop_all():
    for p in procs:
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
    for p in procs:
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.02)
    raise SystemExit(f"timed out waiting for {what}")


def sub_values(tag, values):
    return f"<{tag}>" + "".join(f"<v>{v}</v>" for v in values) + f"</{tag}>"


def write_replies(folder, port, jobs, history, clients):
    os.makedirs(folder)
    with open("demo/replies/get_translations.xml") as f:
        translations = f.read()
    day = "2026-11-%02d 10:%02d:%02d"
    job_rows = "".join(
        sub_values("job", [f"job-{i}", str(1000 + i), "100", "20480", f"Client {i % clients}",
                           day % (1 + i % 28, i % 60, i % 60), "completed"]) for i in range(jobs))
    history_rows = "".join(
        sub_values("job", [f"old-{i}", str(i), "100", "20480", f"Client {i % clients}",
                           day % (1 + i % 28, i % 60, i % 60), "accepted"]) for i in range(history))
    client_rows = "".join(
        sub_values("client", [f"client-{i}", f"Client {i}", f"c{i}@example.com", "en", "0000-00-00 00:00:00"])
        for i in range(clients))
    files = {
        "auth_server.xml": f'<reply status="successful" name="auth_server"><now>%now%</now><port>{port}</port></reply>',
        "get_translations.xml": translations,
        "get_jobs.xml": f'<reply status="successful" name="get_jobs"><job_count>{history}</job_count>'
                        f'<job_count_interval>30</job_count_interval>{job_rows}</reply>',
        "get_jobs-history.xml": f'<reply status="successful" name="get_jobs" history="30">'
                                f'<job_count>{history}</job_count><job_count_interval>30</job_count_interval>'
                                f'{history_rows}</reply>',
        "get_clients.xml": f'<reply status="successful" name="get_clients">{client_rows}</reply>',
    }
    for name, text in files.items():
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)


def requests(log):
    if not os.path.exists(log):
        return []
    with open(log) as f:
        return [json.loads(line)["command"] for line in f if line.strip()]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / ticks


def probe_once(port, token):
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    start = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
        with context.wrap_socket(raw) as tls:
            tls.sendall(f"GET /{token}/check_port HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n".encode())
            reply = b""
            while not reply.endswith(b"SUCCESSFUL"):
                chunk = tls.recv(4096)
                if not chunk:
                    break
                reply += chunk
    if not reply.endswith(b"SUCCESSFUL"):
        raise RuntimeError(f"probe answered {reply!r}")
    return time.monotonic() - start


class Prober(threading.Thread):
    """Probes the port every 50 ms (at most 4000 probes) until stopped; keeps the longest delay."""

    def __init__(self, port, token):
        super().__init__(daemon=True)
        self.port, self.token = port, token
        self.stopped = threading.Event()
        self.longest, self.count, self.error = 0.0, 0, None

    def run(self):
        while not self.stopped.is_set() and self.count < 4000:
            try:
                self.longest = max(self.longest, probe_once(self.port, self.token))
                self.count += 1
            except (OSError, RuntimeError) as error:
                self.error = error
                return
            self.stopped.wait(0.05)


def settle(pid, limit_s=120):
    """Waits until the server uses under a fifth of a core over 3 s (the first passes are done)."""
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline:
        before = cpu_seconds(pid)
        time.sleep(3)
        if (cpu_seconds(pid) - before) / 3 < 0.2:
            return
    raise SystemExit("the server did not settle")


def upload(port, token, log, index, archive):
    done = len([c for c in requests(log) if c == "add_job"])
    result = subprocess.run([sender_bin, "--port", str(port), "--token", token, "--juuid", f"bench-new-{index}",
                             "--jobnumber", str(900000 + index), "--cuuid", "client-0", archive],
                            capture_output=True, text=True, timeout=60)
    complete = time.monotonic()
    if "complete" not in result.stdout:
        raise SystemExit(f"upload {index} failed: {result.stdout} {result.stderr}")
    wait_for("add_job", lambda: requests(log).count("add_job") > done, 120)
    return time.monotonic() - complete


def run(label, jobs, history, clients, archive):
    root = os.path.join(out, label)
    config, app, home = f"{root}/config/Quorvanta", f"{root}/app", f"{root}/home"
    for folder in (config, app, home, f"{root}/data", f"{root}/runtime"):
        os.makedirs(folder)
    os.chmod(f"{root}/runtime", 0o700)
    upload_port = free_port()
    write_replies(f"{root}/replies", upload_port, jobs, history, clients)
    log = f"{root}/service-requests.jsonl"
    double = subprocess.Popen([double_bin, "--port", "0", "--replies", f"{root}/replies", "--ca-out",
                               f"{root}/service-ca.pem", "--log", log], stdout=subprocess.PIPE, text=True)
    procs.append(double)
    service_port = int(double.stdout.readline().split()[-1])

    token = os.urandom(16).hex()
    with open(f"{config}/server.ini", "w") as f:
        f.write(f"[identity]\nsuuid={token}\nsuuid2={os.urandom(16).hex()}\n[service]\nhost=127.0.0.1\n"
                f"ca_file={root}/service-ca.pem\n[paths]\napp_dir={app}\n")
    os.chmod(f"{config}/server.ini", 0o600)
    with open(f"{app}/_hidden_grey_fox_by_a_quiet_mills_.txt", "w") as f:
        f.write(f"::0:127.0.0.1:{service_port}")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{root}/config", XDG_DATA_HOME=f"{root}/data",
               XDG_RUNTIME_DIR=f"{root}/runtime", QT_QPA_PLATFORM="offscreen")
    server = subprocess.Popen([server_bin], env=env, stdout=open(f"{root}/server.out", "w"),
                              stderr=subprocess.STDOUT)
    procs.append(server)

    def listening():
        try:
            socket.create_connection(("127.0.0.1", upload_port), timeout=1).close()
            return True
        except OSError:
            return False

    wait_for("the upload port", listening, 60)
    prober = Prober(upload_port, token)
    prober.start()
    wait_for("the port check", lambda: "check_port" in requests(log), 120)
    settle(server.pid)
    prober.stopped.set()
    prober.join()
    if prober.error:
        raise SystemExit(f"probe failed: {prober.error}")

    before = cpu_seconds(server.pid)
    time.sleep(30)
    idle = (cpu_seconds(server.pid) - before) / 30 * 100

    delays = [upload(upload_port, token, log, i, archive) for i in range(3)]
    server.send_signal(signal.SIGTERM)
    server.wait(30)
    double.terminate()
    double.wait(10)
    return {"probes": prober.count, "probe_ms": prober.longest * 1000, "idle": idle,
            "add_job_s": statistics.median(delays), "delays": delays}


def main():
    subprocess.run(["rm", "-rf", out], check=True)
    os.makedirs(out)
    archive = f"{out}/job.zip"
    subprocess.run(["zip", "-qr", archive, "."], cwd="demo/sample-job", check=True)
    load = os.getloadavg()
    small = run("10-jobs", 10, 10, 10, archive)
    large = run("10000-jobs", 10000, 10000, 1000, archive)
    print(f"machine: {os.cpu_count()} cores, load average {load[0]:.1f} before the run, "
          f"{os.getloadavg()[0]:.1f} after")
    print(f"{'':34} {'10 jobs':>12} {'10,000 jobs':>12}   target at 10,000")
    print(f"{'longest probe delay (ms)':34} {small['probe_ms']:12.0f} {large['probe_ms']:12.0f}   < 100")
    print(f"{'probes sent while loading':34} {small['probes']:12d} {large['probes']:12d}")
    print(f"{'idle CPU over 30 s (% of a core)':34} {small['idle']:12.1f} {large['idle']:12.1f}   < 5")
    print(f"{'complete to add_job, median (s)':34} {small['add_job_s']:12.2f} {large['add_job_s']:12.2f}   "
          f"< {small['add_job_s'] + 1.5:.2f}")
    print(f"{'  each upload (s)':34} {' '.join(f'{d:.2f}' for d in small['delays']):>12} "
          f"{' '.join(f'{d:.2f}' for d in large['delays']):>12}")


try:
    main()
finally:
    stop_all()
PY
