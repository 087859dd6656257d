#!/usr/bin/env python3
"""Netplay over links with real delay: frames per second of each peer.

Two (or three) programs, each in a network namespace of its own, play the
netpad guest program windowed under Xvfb with --no-launcher (a windowed
match is paced at the console's frame rate; a headless one is not). The
namespaces meet on a bridge in a link namespace; a host whose link has a
delay reaches that bridge through a vde_switch hub and a wirefilter, which
delays (and may drop, duplicate or reorder) both directions. Each seat's
pad follows a random route fed through its debug server. After a warm-up
the ticks of every peer are read twice, `--seconds` apart (60 by default),
and the rate is printed per peer, with the match's end: both machines'
frame count and checksum of netpad and whether the digests ever differed.

The outage condition drops every datagram one host receives for 3 s with
nftables (liveness raised to 10 s) and tells whether the match went on and
whether both debug servers answered during the outage.

The re-run condition prints the cost of a frame re-run by the rollback
engine (the engine's own replay time over the frames it re-ran, in a
windowed rollback match whose host rewinds 16 ticks every 20) against the
cost of the same program's match frame run the first time (two headless
rollback matches without rewinds, of 600 and 2400 frames: the difference
in time over the difference in frames), and their ratio (meant to be at
most 2). A match frame is not a frame of a run without a match: a match
never skips the guest's idle loops (the skip is not exact to the cycle).

Run as root from the build tree:
    python3 ../bench/net/netplay_links.py --program ./kestrova \
        --netpad testdata/guest/netpad.exe [--seconds 60] [--only NAME,...]
Every process, namespace and device it makes it removes again; it stops
only the processes it started, by their ids.
"""
import argparse
import ctypes
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

CLONE_NEWNET = 0x40000000
LIBC = ctypes.CDLL(None, use_errno=True)
TAG = "kvl%d" % (os.getpid() % 100000)
SUBNET = "10.231.0."


def sh(cmd, check=True):
    r = subprocess.run(cmd, shell=True, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       text=True)
    if check and r.returncode != 0:
        raise RuntimeError("%s\n%s" % (cmd, r.stdout))
    return r.stdout


def enter_netns(ns):
    fd = os.open("/var/run/netns/" + ns, os.O_RDONLY)
    try:
        if LIBC.setns(fd, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns")
    finally:
        os.close(fd)


def in_netns(ns, fn):
    """Runs fn in a thread that entered the namespace (the others stay out)."""
    out = {}

    def body():
        try:
            enter_netns(ns)
            out["v"] = fn()
        except Exception as e:  # the caller sees a failed request
            out["e"] = e

    t = threading.Thread(target=body)
    t.start()
    t.join()
    if "e" in out:
        raise out["e"]
    return out.get("v")


def udp_rtts(ns_a, ip_a, ns_b, count, timeout=1.0):
    """Round trips (ms) of small datagrams from namespace b to an echo in a."""
    ready = threading.Event()
    stop = threading.Event()

    def echo():
        enter_netns(ns_a)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind((ip_a, 7999))
            s.settimeout(0.1)
            ready.set()
            while not stop.is_set():
                try:
                    data, addr = s.recvfrom(64)
                    s.sendto(data, addr)
                except socket.timeout:
                    pass

    t = threading.Thread(target=echo)
    t.start()
    ready.wait(5)

    def probe():
        out = []
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.settimeout(timeout)
            for i in range(count):
                t0 = time.time()
                s.sendto(b"%d" % i, (ip_a, 7999))
                try:
                    while s.recv(64) != b"%d" % i:
                        pass
                    out.append((time.time() - t0) * 1000.0)
                except socket.timeout:
                    pass
                time.sleep(0.02)
        return out

    try:
        return in_netns(ns_b, probe)
    finally:
        stop.set()
        t.join()


def ask(ns, port, request, timeout=5.0):
    """One debug-server request; the parsed answer, or None."""

    def go():
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as c:
            c.sendall((json.dumps(request) + "\n").encode())
            buf = b""
            while b"\n" not in buf:
                chunk = c.recv(65536)
                if not chunk:
                    break
                buf += chunk
            return json.loads(buf.split(b"\n")[0].decode())

    try:
        return in_netns(ns, go)
    except Exception:
        return None


class Link:
    """Namespaces H0..Hn-1 on a bridge in namespace L; a host with a wire
    spec (wirefilter options, e.g. "-d 15") reaches the bridge through its
    own vde hub and wirefilter."""

    def __init__(self, wires, workdir):
        self.n = len(wires)
        self.dir = workdir
        self.l = TAG + "L"
        self.hosts = ["%sH%d" % (TAG, i) for i in range(self.n)]
        self.groups = []  # process groups started here
        self.switch_pids = []
        s = ["ip netns add " + self.l, "ip -n %s link set lo up" % self.l,
             "ip -n %s link add net type bridge" % self.l, "ip -n %s link set net up" % self.l]
        for i, h in enumerate(self.hosts):
            s += ["ip netns add " + h, "ip -n %s link set lo up" % h,
                  "ip -n %s link add l%d type veth peer name eth0 netns %s" % (self.l, i, h),
                  "ip -n %s addr add %s%d/24 dev eth0" % (h, SUBNET, i + 1), "ip -n %s link set eth0 up" % h,
                  "ip -n %s link set l%d up" % (self.l, i)]
            if not wires[i]:
                s.append("ip -n %s link set l%d master net" % (self.l, i))
                continue
            s += ["ip -n %s link add b%d type bridge" % (self.l, i), "ip -n %s link set b%d up" % (self.l, i),
                  "ip -n %s tuntap add dev ta%d mode tap" % (self.l, i),
                  "ip -n %s tuntap add dev tb%d mode tap" % (self.l, i),
                  "ip -n %s link set l%d master b%d" % (self.l, i, i),
                  "ip -n %s link set ta%d master b%d" % (self.l, i, i),
                  "ip -n %s link set tb%d master net" % (self.l, i),
                  "ip -n %s link set ta%d up" % (self.l, i), "ip -n %s link set tb%d up" % (self.l, i)]
        sh("\n".join(s))
        for i, w in enumerate(wires):
            if not w:
                continue
            sock = os.path.join(self.dir, "sw%d" % i)
            pidf = sock + ".pid"
            sh("ip netns exec %s vde_switch --daemon --hub --tap ta%d --sock %s --pidfile %s </dev/null >%s.log 2>&1"
               % (self.l, i, sock, pidf, sock))
            for _ in range(300):
                if os.path.exists(os.path.join(sock, "ctl")) and os.path.exists(pidf):
                    break
                time.sleep(0.05)
            self.switch_pids.append(int(open(pidf).read().strip() or 0))
            wpid = os.path.join(self.dir, "wf%d.pid" % i)
            sh("ip netns exec %s setsid -f sh -c 'echo $$ > %s; sleep infinity | wirefilter -v %s:tap://tb%d %s' "
               "</dev/null >%s/wf%d.log 2>&1" % (self.l, wpid, sock, i, w, self.dir, i))
            for _ in range(100):
                if os.path.exists(wpid) and open(wpid).read().strip():
                    break
                time.sleep(0.05)
            self.groups.append(int(open(wpid).read().strip()))
        # The link carries traffic once every host's datagram comes back.
        for i in range(1, self.n):
            if not udp_rtts(self.hosts[0], self.ip(0), self.hosts[i], 30):
                self.close()
                raise RuntimeError("host %d never reached host 0 over the link" % i)

    def ip(self, i):
        return "%s%d" % (SUBNET, i + 1)

    def rtt_ms(self, i):
        r = sorted(udp_rtts(self.hosts[0], self.ip(0), self.hosts[i], 20))
        return r[len(r) // 2] if r else -1.0

    def close(self):
        for g in self.groups:
            try:
                os.killpg(g, signal.SIGTERM)
            except OSError:
                pass
        for p in self.switch_pids:
            try:
                os.kill(p, signal.SIGTERM)
            except OSError:
                pass
        for h in self.hosts + [self.l]:
            sh("ip netns del %s" % h, check=False)


def random_route(seed, steps=400):
    rnd = random.Random(seed)
    words = [0xFFFF, 0xFFBF, 0xFF7F, 0xEFFF, 0xDFFF, 0xFFEF, 0xFFDF, 0xFFFB, 0xBFFF, 0x7FFF]
    return [(rnd.randint(4, 40), rnd.choice(words)) for _ in range(steps)]


class Match:
    def __init__(self, args, link, name, mode, delay, env_extra, xdisplay):
        self.link = link
        self.procs = []
        self.ports = []
        self.logs = []
        base = os.path.join(link.dir, name)
        n = link.n
        for i in range(n):
            d = os.path.join(base, "seat%d" % i)
            os.makedirs(d, exist_ok=True)
            port = 7700 + i
            self.ports.append(port)
            argv = ["ip", "netns", "exec", link.hosts[i], args.program, "--no-launcher", "--memcard-dir", d,
                    "--debug-port", str(port), "--netplay", "--net-slot", str(i), "--net-delay", str(delay),
                    "--net-bind", "%s:7777" % link.ip(i)]
            if i:
                argv += ["--net-peer", "%s:7777" % link.ip(0)]
            argv.append(args.netpad)
            env = dict(os.environ)
            env.update({"DISPLAY": xdisplay, "SDL_AUDIODRIVER": "dummy", "PSX_DEBUG_SERVER": "1",
                        "PSX_NET_SLOTS": str(n), "PSX_NET_MODE": mode, "PSX_NET_KEY_FILE": match_key_file(base)})
            env.update(env_extra)
            log = open(os.path.join(d, "run.log"), "w")
            self.logs.append(log.name)
            self.procs.append(subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                               stderr=subprocess.STDOUT, start_new_session=True))

    def up(self, timeout=90):
        end = time.time() + timeout
        for i, p in enumerate(self.ports):
            while time.time() < end:
                if (ask(self.link.hosts[i], p, {"cmd": "frame", "id": 1}) or {}).get("ok"):
                    break
                time.sleep(0.1)
            else:
                return False
        return True

    def routes(self):
        for i, p in enumerate(self.ports):
            for frames, buttons in random_route(1000 + i):
                ask(self.link.hosts[i], p, {"cmd": "input_route_append", "frames": frames, "buttons": buttons})
            ask(self.link.hosts[i], p, {"cmd": "input_route_start", "port": 1})

    def status(self, i):
        return ask(self.link.hosts[i], self.ports[i], {"cmd": "netplay_status", "id": 2}) or {}

    def ticks(self):
        return [self.status(i).get("tick", -1) for i in range(self.link.n)]

    def ram(self, i, addr):
        j = ask(self.link.hosts[i], self.ports[i], {"cmd": "read_ram", "id": 3, "addr": "0x%08X" % addr, "len": 4})
        if not j or not j.get("ok"):
            return None
        return int.from_bytes(bytes.fromhex(j["hex"]), "little")

    def stop(self):
        for i, p in enumerate(self.ports):
            ask(self.link.hosts[i], p, {"cmd": "quit", "id": 9}, timeout=2)
        for pr in self.procs:
            try:
                pr.wait(timeout=20)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(pr.pid, signal.SIGKILL)
                except OSError:
                    pass
                pr.wait()

    def logs_text(self):
        return [open(f, errors="replace").read() for f in self.logs]


def start_xvfb():
    r, w = os.pipe()
    p = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                          "-noreset"], pass_fds=(w,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, start_new_session=True)
    os.close(w)
    num = b""
    while not num.endswith(b"\n"):
        c = os.read(r, 1)
        if not c:
            break
        num += c
    os.close(r)
    return p, ":" + num.decode().strip()


def fps_run(args, cond, xdisplay, workdir):
    link = Link(cond["wires"], workdir)
    res = {"name": cond["name"]}
    m = None
    try:
        res["rtt_ms"] = [round(link.rtt_ms(i), 1) for i in range(1, link.n)]
        m = Match(args, link, cond["name"], cond["mode"], cond["delay"], cond.get("env", {}), xdisplay)
        if not m.up():
            res["error"] = "a debug server never answered"
            return res
        m.routes()
        if "outage" in cond:
            return outage_run(args, cond, link, m, res)
        time.sleep(args.warmup)
        t0, k0 = time.time(), m.ticks()
        time.sleep(args.seconds)
        t1, k1 = time.time(), m.ticks()
        res["fps"] = [round((b - a) / (t1 - t0), 1) if a >= 0 and b >= 0 else None for a, b in zip(k0, k1)]
        end_of_match(m, res)
    finally:
        if m:
            m.stop()
            res["diverge"] = any("FIRST CORE DIVERGE" in t for t in m.logs_text())
            res["unexplained"] = sum(t.count("no pad mispredict") for t in m.logs_text())
        link.close()
    return res


def end_of_match(m, res):
    # netpad counts 600 frames; the digests through them settle a little later.
    end = time.time() + 60
    while time.time() < end:
        counts = [m.ram(i, 0x80100000) for i in range(m.link.n)]
        if all(c == 600 for c in counts):
            break
        time.sleep(0.5)
    res["count"] = [m.ram(i, 0x80100000) for i in range(m.link.n)]
    sums = [m.ram(i, 0x80100004) for i in range(m.link.n)]
    res["one_checksum"] = len(set(sums)) == 1 and sums[0] is not None


def outage_run(args, cond, link, m, res):
    h = link.hosts[1]
    # The outage falls inside netpad's 600 counted frames.
    end = time.time() + 120
    while time.time() < end and min(m.ticks()) < 200:
        time.sleep(0.05)
    before = m.ticks()
    sh("ip netns exec %s nft add table inet %sout" % (h, TAG))
    # What host 1 receives is lost: its peer still hears it and runs on to
    # the end of its inputs, so the two stand at different ticks when the
    # link returns.
    for hook in ("input",):
        sh("ip netns exec %s nft add chain inet %sout %s '{ type filter hook %s priority 0; }'" % (h, TAG, hook, hook))
        sh("ip netns exec %s nft add rule inet %sout %s meta l4proto udp drop" % (h, TAG, hook))
    answered = True
    end = time.time() + cond["outage"]
    while time.time() < end:
        for i in range(link.n):
            answered = answered and bool(m.status(i).get("ok"))
        time.sleep(0.25)
    sh("ip netns exec %s nft delete table inet %sout" % (h, TAG))
    mid = m.ticks()
    time.sleep(10)
    after = m.ticks()
    res["answered_during_outage"] = answered
    res["ticks"] = {"before": before, "end_of_outage": mid, "10s_later": after}
    res["resumed"] = all(b - a > 300 for a, b in zip(mid, after))
    end_of_match(m, res)
    return res


def match_key_file(folder):
    """A match between namespaces needs a key every seat holds: one file in
    the match's folder, readable by this user alone."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "match.key")
    if not os.path.exists(path):
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write(os.urandom(32).hex() + "\n")
    return path


def frame_cost(args, frames, workdir):
    """Seconds a headless rollback match without rewinds takes for this
    many frames (a headless match is not paced: every frame runs at once,
    each for the first time)."""
    d = os.path.join(workdir, "first%d" % frames)
    link = Link([None, None], d)
    try:
        env = dict(os.environ)
        env.update({"SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": "dummy", "PSX_TEST_MAX_FRAMES": str(frames),
                     "PSX_NET_MODE": "rollback", "PSX_NET_KEY_FILE": match_key_file(d)})
        procs = []
        t0 = time.time()
        for i in range(2):
            argv = ["ip", "netns", "exec", link.hosts[i], args.program, "--headless", "--memcard-dir",
                    os.path.join(d, "seat%d" % i), "--netplay", "--net-slot", str(i), "--net-delay", "0",
                    "--net-bind", "%s:7777" % link.ip(i)]
            if i:
                argv += ["--net-peer", "%s:7777" % link.ip(0)]
            procs.append(subprocess.Popen(argv + [args.netpad], env=env, stdin=subprocess.DEVNULL,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        for p in procs:
            p.wait(timeout=600)
        return time.time() - t0
    finally:
        link.close()


def rerun_cost(args, xdisplay, workdir):
    res = {"name": "rerun_cost"}
    short, long_ = frame_cost(args, 600, workdir), frame_cost(args, 2400, workdir)
    first_ms = (long_ - short) * 1000.0 / 1800
    link = Link([None, None], workdir)
    m = None
    try:
        m = Match(args, link, "rerun", "rollback", 0, {"PSX_RB_DET_SELFTEST": "20"}, xdisplay)
        if not m.up():
            res["error"] = "a debug server never answered"
            return res
        m.routes()
        time.sleep(args.warmup + min(args.seconds, 30))
    finally:
        if m:
            m.stop()
        link.close()
    line = [l for l in m.logs_text()[0].splitlines() if l.startswith("tolvane: rb engine episodes=")]
    if not line:
        res["error"] = "the host's engine line is missing"
        return res
    f = dict(kv.split("=") for kv in line[-1].split()[2:] if "=" in kv)
    rerun_ms = float(f["replay_s"]) * 1000.0 / max(1, int(f["replayed"]))
    res.update({"first_run_ms": round(first_ms, 3), "rerun_ms": round(rerun_ms, 3),
                "rerun_over_first": round(rerun_ms / first_ms, 2) if first_ms > 0 else None,
                "replayed": int(f["replayed"])})
    return res


def conditions():
    w = lambda one_way, extra="": "-d %s %s" % (one_way, extra)  # one way: half the round trip
    ds, rb = "delay_sync", "rollback"
    return [
        {"name": "ds_d2_0ms", "mode": ds, "delay": 2, "wires": [None, None]},
        {"name": "ds_d2_rtt30", "mode": ds, "delay": 2, "wires": [None, w(15)]},
        {"name": "ds_d3_rtt30", "mode": ds, "delay": 3, "wires": [None, w(15)]},
        {"name": "ds_d2_rtt100j20", "mode": ds, "delay": 2, "wires": [None, w("50+10", "-N")]},
        {"name": "ds_d8_rtt100", "mode": ds, "delay": 8, "wires": [None, w(50)]},
        {"name": "ds_d2_rtt150_loss5", "mode": ds, "delay": 2, "wires": [None, w(75, "-l 5")]},
        {"name": "ds_d10_rtt150_loss5", "mode": ds, "delay": 10, "wires": [None, w(75, "-l 5")]},
        {"name": "ds_d2_rtt20_dup2_reorder", "mode": ds, "delay": 2, "wires": [None, w("10+5", "-N -D 2")]},
        {"name": "rb_d0_rtt0", "mode": rb, "delay": 0, "wires": [None, None]},
        {"name": "rb_d0_rtt30", "mode": rb, "delay": 0, "wires": [None, w(15)]},
        {"name": "rb_d0_rtt150_loss5_p4", "mode": rb, "delay": 0, "wires": [None, w(75, "-l 5")],
         "env": {"PSX_NET_PREDICTION": "4"}},
        {"name": "rb_d0_rtt150_loss5_p8", "mode": rb, "delay": 0, "wires": [None, w(75, "-l 5")],
         "env": {"PSX_NET_PREDICTION": "8"}},
        {"name": "hub3_ds_d2_one_rtt150_loss5", "mode": ds, "delay": 2, "wires": [None, None, w(75, "-l 5")]},
        {"name": "ds_d2_outage3s", "mode": ds, "delay": 2, "wires": [None, None], "outage": 3,
         "env": {"PSX_NET_LIVENESS_MS": "10000"}},
    ]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--netpad", required=True)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--warmup", type=float, default=5)
    ap.add_argument("--only", default="")
    args = ap.parse_args()
    args.program, args.netpad = os.path.abspath(args.program), os.path.abspath(args.netpad)
    if os.geteuid() != 0:
        sys.exit("network namespaces need root")
    for tool in ("vde_switch", "wirefilter", "nft", "Xvfb", "ip"):
        if not shutil.which(tool):
            sys.exit(tool + " is missing: run tools/setup.sh")
    only = set(filter(None, args.only.split(",")))
    xvfb, display = start_xvfb()
    workdir = tempfile.mkdtemp(prefix="netplay_links_")
    try:
        for cond in conditions() + [{"name": "rerun_cost"}]:
            if only and cond["name"] not in only:
                continue
            sub = os.path.join(workdir, cond["name"])
            os.makedirs(sub)
            res = rerun_cost(args, display, sub) if cond["name"] == "rerun_cost" else fps_run(args, cond, display, sub)
            print(json.dumps(res), flush=True)
    finally:
        os.killpg(xvfb.pid, signal.SIGTERM)
        xvfb.wait()
        if not os.environ.get("KESTROVA_BENCH_KEEP"):
            shutil.rmtree(workdir, ignore_errors=True)
        else:
            print("runs kept in", workdir, file=sys.stderr)


if __name__ == "__main__":
    main()
