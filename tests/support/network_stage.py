#!/usr/bin/env python3
"""Local servers for the network tests: an HTTPS server (the test CA's "localhost" certificate),
one with a certificate of the test CA for another name, one with a self-signed "localhost"
certificate, a plain HTTP server, a CONNECT proxy, a proxy that refuses every tunnel, one that asks
for a login (Basic, "stage-user" and "stage-pass"), and a port that accepts connections and never
answers. The Windows build's tests, under Wine, start it as a Linux process; the Linux tests of the
HTTP client start it too.

Paths are /s/<scenario>/..., so a test can use one as a base URL (the refresh exchange adds its
own path). /files/<path> serves a file of --files, also from its subfolders. Every request is
appended to --requests as a JSON line, every CONNECT as {"connect": "host:port"} (one the login
proxy turned away as {"unauthorized": ...}). The ports go to --ports as JSON once all servers
listen. The script ends when its connection to the test's port --lifeline closes, so the servers
go with the test process however it ends."""

import argparse
import base64
import http.server
import json
import os
import socket
import socketserver
import ssl
import subprocess
import threading
import time

log_lock = threading.Lock()


def record(path, entry):
    with log_lock, open(path, "a", encoding="utf-8") as out:
        out.write(json.dumps(entry) + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body=b"", content_type="application/json", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length) if length else b""
        record(self.server.requests, {"method": self.command, "path": self.path,
                                      "headers": [[k, v] for k, v in self.headers.items()],
                                      "body_length": len(body)})
        parts = self.path.split("?")[0].split("/")
        if len(parts) >= 3 and parts[1] == "files":
            if any(part in ("", ".", "..") for part in parts[2:]):
                return self.send(404)
            try:
                with open(os.path.join(self.server.files, *parts[2:]), "rb") as f:
                    data = f.read()
            except OSError:
                return self.send(404)
            return self.send(200, data, "application/octet-stream")
        scenario = parts[2] if len(parts) >= 3 and parts[1] == "s" else ""
        if scenario == "token":
            return self.send(200, b'{"token": "fresh-access"}')
        if scenario == "no-token":
            return self.send(200, b'{"token": 5}')
        if scenario.isdigit():
            return self.send(int(scenario))
        if scenario == "stall-after-head":
            # The head is complete; the body never comes.
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.flush()
            time.sleep(120)
            return None
        if scenario == "truncated":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return None
        if scenario == "redirect-loop":
            return self.send(302, headers=[("Location", self.path)])
        if scenario == "redirect-to":
            # /s/redirect-to?<URL>: a redirect to that URL.
            return self.send(302, headers=[("Location", self.path.split("?", 1)[1])])
        return self.send(404)

    do_GET = handle_any
    do_POST = handle_any


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def https_server(args, cert, key, port=0):
    server = Server(("127.0.0.1", port), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    return server


class Proxy(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class ProxyHandler(socketserver.StreamRequestHandler):
    def handle(self):
        # A proxy that asks for a login keeps the connection for the request that brings it.
        while True:
            request_line = self.rfile.readline().decode("latin-1").split()
            authorization = None
            while (line := self.rfile.readline()) not in (b"\r\n", b"\n", b""):
                name, _, value = line.decode("latin-1").partition(":")
                if name.strip().lower() == "proxy-authorization":
                    authorization = value.strip()
            if len(request_line) < 2 or request_line[0] != "CONNECT":
                self.wfile.write(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
                return
            if not self.server.login or authorization == self.server.login:
                break
            record(self.server.requests, {"unauthorized": request_line[1], "proxy": self.server.name})
            self.wfile.write(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                             b"Proxy-Authenticate: Basic realm=\"stage\"\r\nContent-Length: 0\r\n\r\n")
            self.wfile.flush()
        record(self.server.requests, {"connect": request_line[1], "proxy": self.server.name})
        if self.server.refuse:
            self.wfile.write(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            return
        host, port = request_line[1].rsplit(":", 1)
        upstream = socket.create_connection((host, int(port)))
        self.wfile.write(b"HTTP/1.1 200 Connection Established\r\n\r\n")
        self.wfile.flush()

        def pump(source, target):
            try:
                while data := source.recv(65536):
                    target.sendall(data)
            except OSError:
                pass
            for s in (source, target):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

        back = threading.Thread(target=pump, args=(upstream, self.connection), daemon=True)
        back.start()
        pump(self.connection, upstream)
        back.join()
        upstream.close()


def make_certificates(tls, folder):
    """A leaf of the test CA for "other.example", and a self-signed one for "localhost"."""
    def openssl(*arguments):
        subprocess.run(["openssl", *arguments], check=True, capture_output=True)

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
            "-addext", "subjectAltName=DNS:localhost", "-keyout", f"{folder}/self.key",
            "-out", f"{folder}/self.crt")
    openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=other.example",
            "-keyout", f"{folder}/other.key", "-out", f"{folder}/other.csr")
    with open(f"{folder}/other.ext", "w", encoding="utf-8") as out:
        out.write("subjectAltName=DNS:other.example\n")
    openssl("x509", "-req", "-in", f"{folder}/other.csr", "-CA", f"{tls}/ca.crt", "-CAkey", f"{tls}/ca.key",
            "-set_serial", "2", "-days", "2", "-extfile", f"{folder}/other.ext", "-out", f"{folder}/other.crt")


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls-dir", required=True)
    parser.add_argument("--files", required=True)
    parser.add_argument("--requests", required=True)
    parser.add_argument("--ports", required=True)
    parser.add_argument("--lifeline", type=int, required=True)
    parser.add_argument("--https-port", type=int, default=0,
                        help="the port of the HTTPS server, for a program built to reach it there")
    args = parser.parse_args()
    lifeline = socket.create_connection(("127.0.0.1", args.lifeline))

    def equip(server, **extra):
        server.requests = args.requests
        server.files = args.files
        for name, value in extra.items():
            setattr(server, name, value)
        return server

    tls = args.tls_dir
    work = os.path.dirname(args.ports)
    make_certificates(tls, work)
    ports = {
        "https": serve(equip(https_server(args, f"{tls}/server.crt", f"{tls}/server.key", args.https_port))),
        "https_wrong_name": serve(equip(https_server(args, f"{work}/other.crt", f"{work}/other.key"))),
        "https_self_signed": serve(equip(https_server(args, f"{work}/self.crt", f"{work}/self.key"))),
        "http": serve(equip(Server(("127.0.0.1", 0), Handler))),
        "proxy": serve(equip(Proxy(("127.0.0.1", 0), ProxyHandler), name="proxy", refuse=False, login=None)),
        "refusing_proxy": serve(equip(Proxy(("127.0.0.1", 0), ProxyHandler), name="refusing", refuse=True,
                                      login=None)),
        "login_proxy": serve(equip(Proxy(("127.0.0.1", 0), ProxyHandler), name="login", refuse=False,
                                   login="Basic " + base64.b64encode(b"stage-user:stage-pass").decode())),
    }
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(16)
    ports["silent"] = silent.getsockname()[1]
    with open(args.ports + ".part", "w", encoding="utf-8") as out:
        json.dump(ports, out)
    os.replace(args.ports + ".part", args.ports)

    try:
        lifeline.recv(1)
    except OSError:
        pass
    os._exit(0)


if __name__ == "__main__":
    main()
