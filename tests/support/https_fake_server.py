#!/usr/bin/python3
"""Loopback stand-in for the service, driven by tests/support/https_fake.cpp.

Makes a test CA and a server certificate for 127.0.0.1/localhost in --dir,
listens on a free port of 127.0.0.1, prints "PORT <n>" on standard output and
serves until killed. Each request is appended to <dir>/requests.jsonl (one
JSON object per line, written and flushed before the answer goes out). The
answers come from --script, a JSON file {"generation": g, "answers": [...]}
re-read at every request: answers are used in order, the last one repeats,
and a new generation starts again from the first. "record_bodies": false
keeps only the length of each body (benchmarks send large ones).

Answer fields (all optional): status (200), body (text), headers ([[k, v]]),
coding ("zstd", "gzip" or none), delay (seconds before answering), trickle
(seconds between body bytes), close (true: hang up without an answer).
"""
import argparse
import base64
import gzip
import http.server
import json
import os
import socketserver
import ssl
import subprocess
import sys
import threading
import time


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_ca(cwd, name, cn):
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt",
            "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", name + ".key",
            "-out", name + ".pem", "-days", "2", "-subj", "/CN=" + cn,
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=cwd)


def make_certs(cwd, wrong_ca):
    make_ca(cwd, "ca", "Quenby Test CA")
    signer = "ca"
    if wrong_ca:
        make_ca(cwd, "other_ca", "Quenby Other CA")
        signer = "other_ca"
    with open(os.path.join(cwd, "server.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=localhost", cwd=cwd)
    openssl("x509", "-req", "-in", "server.csr", "-CA", signer + ".pem",
            "-CAkey", signer + ".key", "-CAcreateserial", "-out", "server.pem",
            "-days", "2", "-extfile", "server.ext", cwd=cwd)


class State:
    def __init__(self, workdir, script_path):
        self.lock = threading.Lock()
        self.script_path = script_path
        self.generation = None
        self.index = 0
        self.log = open(os.path.join(workdir, "requests.jsonl"), "a")

    def next_answer(self):
        with self.lock:
            try:
                with open(self.script_path) as f:
                    script = json.load(f)
            except (OSError, ValueError):
                script = {"generation": 0, "answers": []}
            if script.get("generation") != self.generation:
                self.generation = script.get("generation")
                self.index = 0
            answers = script.get("answers") or [{}]
            answer = answers[min(self.index, len(answers) - 1)]
            self.index += 1
            return answer, script.get("record_bodies", True)

    def record(self, entry):
        with self.lock:
            self.log.write(json.dumps(entry) + "\n")
            self.log.flush()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TolvaneFake/1.0"
    sys_version = ""

    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        answer, record_body = self.server.state.next_answer()
        self.server.state.record({
            "method": self.command,
            "path": self.path,
            "version": self.request_version,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body_b64": base64.b64encode(body if record_body else b"").decode("ascii"),
            "body_length": len(body),
        })
        if answer.get("delay"):
            time.sleep(float(answer["delay"]))
        if answer.get("close"):
            self.close_connection = True
            return
        payload = answer.get("body", "").encode("utf-8")
        coding = answer.get("coding")
        if coding == "zstd":
            import zstandard
            payload = zstandard.ZstdCompressor().compress(payload)
        elif coding == "gzip":
            payload = gzip.compress(payload)
        self.send_response(int(answer.get("status", 200)))
        for k, v in answer.get("headers", []):
            self.send_header(k, v)
        if coding:
            self.send_header("Content-Encoding", coding)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        trickle = float(answer.get("trickle") or 0)
        if trickle > 0:
            for i in range(len(payload)):
                self.wfile.write(payload[i:i + 1])
                self.wfile.flush()
                time.sleep(trickle)
        else:
            self.wfile.write(payload)

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # handshake refusals and hang-ups are what some tests are about


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--script", required=True)
    ap.add_argument("--mode", choices=["https", "wrong-ca", "http"], default="https")
    args = ap.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.state = State(args.dir, args.script)
    if args.mode != "http":
        make_certs(args.dir, args.mode == "wrong-ca")
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(os.path.join(args.dir, "server.pem"),
                            os.path.join(args.dir, "server.key"))
        server.socket = ctx.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)
    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever(poll_interval=0.05)


if __name__ == "__main__":
    main()
