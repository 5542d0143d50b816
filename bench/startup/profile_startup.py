#!/usr/bin/env python3
"""Runs one start-up of a program under a valgrind tool (callgrind for instruction counts, massif
for the heap) until the page it loads has fired its load event, then waits a few seconds, as the
memory figure does, and ends it. The page is the start-up benchmark's, served on the address the
program loads. Run inside tools/desktop-session.sh (and tools/private-network.sh for the shell's
fixed port), one program at a time:

  profile_startup.py --tool callgrind --out shell.callgrind --port 47800 PROGRAM [ARG...]
  callgrind_annotate --inclusive=yes shell.callgrind | head -60
"""
import argparse
import http.server
import signal
import subprocess
import sys
import threading

PAGE = b"""<!doctype html><html><head><title>bench</title></head><body><h1>Merrowin</h1>
<p>A page of the web app.</p><script>
window.addEventListener('load', () => fetch('/loaded', {method: 'POST'}));
</script></body></html>"""

loaded = threading.Event()


class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)

    def do_POST(self):
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()
        loaded.set()

    def log_message(self, *args):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", choices=["callgrind", "massif"], required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--port", type=int, default=47800)
    parser.add_argument("--settle", type=float, default=5.0, help="seconds to wait after the load event")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", options.port), Page)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    tool = [f"--{options.tool}-out-file={options.out}"]
    if options.tool == "massif":
        tool += ["--pages-as-heap=no", "--threshold=0.5"]
    program = subprocess.Popen(["valgrind", f"--tool={options.tool}", *tool, *options.command],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not loaded.wait(300):
        program.kill()
        sys.exit("the page never loaded")
    threading.Event().wait(options.settle)
    program.send_signal(signal.SIGTERM)
    program.wait()
    server.shutdown()


if __name__ == "__main__":
    main()
