#!/usr/bin/python3
"""Lobby service stand-in for the lobby client's tests (loopback only).

Modes:
  ws   a websocket server on the system's websockets library (Debian's
       python3-websockets), the way a real lobby speaks;
  wss  the same over TLS, with the certificate and key given after the mode;
  raw  a plain TCP server that reads the upgrade request and then sends only
       the bytes the test asks for, and reports every frame the client sends;
  stun a UDP STUN server (its port in place of the lobby port) that answers
       each Binding request with the mapped address the test set.

It listens on 127.0.0.1 at an ephemeral port and prints
"READY <lobby port> <control port>". The test connects once to the control
port and sends command lines; every command is answered with "ok" (or a
line of its own) once done. Events arrive on the same connection as lines:
  accept <id>                      a TCP connection (raw mode)
  open <id> <path> <accept-key>    an upgrade request (key "-" in ws modes)
  recv <id> <len> <hex|sha1=hex>   a text message the client sent (ws modes)
  frame <id> <op> <masked> <len> <hex>  a frame the client sent (raw mode)
  closed <id>                      the connection ended
  stun <n>                         the n-th Binding request arrived (stun mode)
Commands act on the newest connection:
  ws modes: text <hex> | textn <n> | chatn <op> <n> <from> | ping | close | fullhex | count | quit
            textto <id> <hex> (to that connection) | relay <id> <player_id>
"relay" seats a connection as that player: from then on every "signal" it
sends goes on, as the server relays it (with its "from_player_id"), to the
other relayed connections it is addressed to (an empty "to_player_id" is
everyone else), in the order received.
  raw mode: send <hex> | upgrade <hex> | hangup | count | quit
  stun mode: map <a.b.c.d:port> | silent (no answers) | quit
"textn n" sends n bytes: 'a' + i % 26 for byte i. "chatn op n from" sends n
chat messages of kind op ("chat" or "server_chat") from that player id. Payloads above 512 bytes
are reported by their SHA-1 unless "fullhex" asked for every byte. The
stand-in ends when the control connection closes.
"""
import asyncio
import base64
import hashlib
import json
import socket
import ssl
import sys

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def accept_key(key):
    return base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()


def payload_text(data, full=False):
    if full or len(data) <= 512:
        return data.hex() if data else "-"
    return "sha1=" + hashlib.sha1(data).hexdigest()


class Standin:
    def __init__(self, mode):
        self.mode = mode
        self.ctl = None
        self.conns = {}
        self.latest = None
        self.next_id = 1
        self.accepts = {}
        self.opened = 0
        self.closed = 0
        self.full_hex = False
        self.done = asyncio.Event()
        self.stun_requests = 0
        self.stun_mapped = None
        self.stun_transport = None
        self.relayed = {}  # connection id -> player id

    def event(self, line):
        if self.ctl:
            self.ctl.write((line + "\n").encode())

    def new_id(self):
        cid = self.next_id
        self.next_id += 1
        return cid

    # ---- ws modes ----
    async def ws_handler(self, ws, path=None):
        cid = self.new_id()
        self.conns[cid] = ws
        self.latest = cid
        self.opened += 1
        self.event("open %d %s -" % (cid, ws.path))
        try:
            async for msg in ws:
                data = msg.encode() if isinstance(msg, str) else msg
                self.event("recv %d %d %s" % (cid, len(data), payload_text(data, self.full_hex)))
                await self.relay_signal(cid, data)
        except Exception:
            pass
        self.closed += 1
        self.event("closed %d" % cid)

    async def relay_signal(self, cid, data):
        sender = self.relayed.get(cid)
        if sender is None:
            return
        try:
            msg = json.loads(data)
        except ValueError:
            return
        if not isinstance(msg, dict) or msg.get("op") != "signal":
            return
        to = msg.get("to_player_id", "")
        out = json.dumps({"op": "signal", "from_player_id": sender, "type": msg.get("type", 0),
                          "flag": msg.get("flag", 0), "text": msg.get("text", "")}, separators=(",", ":"))
        for other, pid in list(self.relayed.items()):
            if other != cid and (to == "" or to == pid) and other in self.conns:
                try:
                    await self.conns[other].send(out)
                except Exception:
                    pass

    async def ws_command(self, words):
        ws = self.conns.get(self.latest)
        cmd = words[0]
        if cmd == "textto":
            await self.conns[int(words[1])].send(bytes.fromhex(words[2]).decode() if len(words) > 2 else "")
        elif cmd == "relay":
            self.relayed[int(words[1])] = words[2]
        elif cmd == "text":
            await ws.send(bytes.fromhex(words[1]).decode() if len(words) > 1 else "")
        elif cmd == "textn":
            n = int(words[1])
            await ws.send("".join(chr(97 + i % 26) for i in range(n)))
        elif cmd == "ping":
            waiter = await ws.ping(b"kp")
            try:
                await asyncio.wait_for(waiter, 3)
                return "pong"
            except Exception:
                return "nopong"
        elif cmd == "chatn":
            # chatn <op> <n> <from_player_id>: n chat lines "line 1".."line n"
            # with message ids m1..mn, as the lobby relays a burst of them.
            op, n, sender = words[1], int(words[2]), words[3]
            for i in range(1, n + 1):
                await ws.send(json.dumps({"op": op, "text": "line %d" % i, "from_player_id": sender,
                                          "from": "Bo", "mid": "m%d" % i, "from_account": "bo#1"},
                                         separators=(",", ":")))
        elif cmd == "close":
            await ws.close()
        return "ok"

    # ---- raw mode ----
    async def raw_handler(self, reader, writer):
        cid = self.new_id()
        self.conns[cid] = writer
        self.latest = cid
        self.event("accept %d" % cid)
        try:
            head = await reader.readuntil(b"\r\n\r\n")
            lines = head.decode("latin-1").split("\r\n")
            path = lines[0].split(" ")[1] if len(lines[0].split(" ")) > 1 else "-"
            key = "-"
            for line in lines[1:]:
                name, _, value = line.partition(":")
                if name.strip().lower() == "sec-websocket-key":
                    key = value.strip()
            self.accepts[cid] = accept_key(key) if key != "-" else "-"
            self.opened += 1
            self.event("open %d %s %s" % (cid, path, self.accepts[cid]))
            while True:
                h = await reader.readexactly(2)
                op, masked, n = h[0] & 0x0F, h[1] >> 7, h[1] & 0x7F
                if n == 126:
                    n = int.from_bytes(await reader.readexactly(2), "big")
                elif n == 127:
                    n = int.from_bytes(await reader.readexactly(8), "big")
                mask = await reader.readexactly(4) if masked else b"\0\0\0\0"
                data = bytes(b ^ mask[i % 4] for i, b in enumerate(await reader.readexactly(n)))
                self.event("frame %d %d %d %d %s" % (cid, op, masked, n, payload_text(data)))
        except Exception:
            pass
        self.closed += 1
        self.event("closed %d" % cid)
        writer.close()

    async def raw_command(self, words):
        writer = self.conns.get(self.latest)
        cmd = words[0]
        data = bytes.fromhex(words[1]) if len(words) > 1 and words[1] != "-" else b""
        if cmd == "send":
            writer.write(data)
            await writer.drain()
        elif cmd == "upgrade":
            answer = ("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Accept: %s\r\n\r\n" % self.accepts.get(self.latest, "-")).encode()
            writer.write(answer + data)
            await writer.drain()
        elif cmd == "hangup":
            writer.close()
        elif cmd == "dribble":
            # One byte every 20 ms, for as long as the connection lasts.
            async def dribble(w, d):
                try:
                    for i in range(len(d)):
                        w.write(d[i:i + 1])
                        await w.drain()
                        await asyncio.sleep(0.02)
                except Exception:
                    pass
            asyncio.ensure_future(dribble(writer, data))
        return "ok"

    # ---- stun mode: a STUN server answering each Binding request with the
    # mapped address the test set ("map a.b.c.d:port"), public or private ----
    def stun_datagram(self, data, addr):
        if len(data) < 20 or data[0:2] != b"\x00\x01" or data[4:8] != b"\x21\x12\xa4\x42":
            return
        self.stun_requests += 1
        self.event("stun %d" % self.stun_requests)
        if self.stun_mapped is None:
            return
        host, port = self.stun_mapped
        ip = int.from_bytes(socket.inet_aton(host), "big")
        attr = b"\x00\x20\x00\x08\x00\x01" + (port ^ 0x2112).to_bytes(2, "big") + (ip ^ 0x2112A442).to_bytes(4, "big")
        self.stun_transport.sendto(b"\x01\x01" + len(attr).to_bytes(2, "big") + data[4:20] + attr, addr)

    async def stun_command(self, words):
        if words[0] == "map":
            host, _, port = words[1].rpartition(":")
            self.stun_mapped = (host, int(port))
        elif words[0] == "silent":
            self.stun_mapped = None
        return "ok"

    # ---- control ----
    async def control(self, reader, writer):
        if self.ctl:
            writer.close()
            return
        self.ctl = writer
        try:
            while True:
                line = await reader.readline()
                if not line:
                    break
                words = line.decode().split()
                if not words:
                    continue
                if words[0] == "quit":
                    break
                if words[0] == "count":
                    reply = "count %d %d" % (self.opened, self.closed)
                elif words[0] == "fullhex":
                    self.full_hex = True
                    reply = "ok"
                elif self.mode == "stun":
                    reply = await self.stun_command(words)
                elif self.mode == "raw":
                    reply = await self.raw_command(words)
                else:
                    reply = await self.ws_command(words)
                self.event(reply)
                await writer.drain()
        except Exception as e:
            self.event("error %s" % type(e).__name__)
        self.done.set()


async def main():
    mode = sys.argv[1]
    st = Standin(mode)
    stun = None
    if mode == "stun":
        class StunProtocol(asyncio.DatagramProtocol):
            def datagram_received(self, data, addr):
                st.stun_datagram(data, addr)
        loop = asyncio.get_running_loop()
        stun, _ = await loop.create_datagram_endpoint(StunProtocol, local_addr=("127.0.0.1", 0))
        st.stun_transport = stun
        server = None
    elif mode == "raw":
        server = await asyncio.start_server(st.raw_handler, "127.0.0.1", 0)
    else:
        import websockets
        ctx = None
        if mode == "wss":
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(sys.argv[2], sys.argv[3])
        server = await websockets.serve(st.ws_handler, "127.0.0.1", 0, ssl=ctx, ping_interval=None,
                                        compression=None, max_size=1 << 20, close_timeout=2)
    control = await asyncio.start_server(st.control, "127.0.0.1", 0)
    port = stun.get_extra_info("sockname")[1] if stun else server.sockets[0].getsockname()[1]
    ctl_port = control.sockets[0].getsockname()[1]
    print("READY %d %d" % (port, ctl_port), flush=True)
    await st.done.wait()
    if stun:
        stun.close()
    else:
        server.close()
    control.close()


if __name__ == "__main__":
    asyncio.run(main())
