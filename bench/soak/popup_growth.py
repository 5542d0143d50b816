#!/usr/bin/env python3
"""The UI process's RSS after a page has opened and closed COUNT popups, one after another, for the
shell or a bare WebKitGTK program loading the same page: run twice with different counts, the
difference over the extra popups is what each one leaves behind. Serves the page on the test
build's web-app address; run inside tools/private-network.sh and tools/desktop-session.sh.
    popup_growth.py COUNT PROGRAM [ARGUMENT...]
"""
import http.server
import subprocess
import sys
import threading
import time

MAIN = """<!doctype html><html><head><title>main</title></head><body><script>
window.addEventListener('load', async () => {
  for (let i = 0; i < %d; ++i) {
    const answered = new Promise((done) => window.addEventListener('message', done, {once: true}));
    const popup = window.open('/popup', '_blank', 'width=320,height=240');
    await answered;
    for (let waited = 0; waited < 1000 && !popup.closed; waited += 10) await new Promise((done) => setTimeout(done, 10));
  }
  await fetch('/done', {method: 'POST'});
});
</script></body></html>"""
POPUP = b"""<!doctype html><html><head><title>popup</title></head><body><script>
window.addEventListener('load', () => { window.opener.postMessage('loaded', '*'); window.close(); });
</script></body></html>"""


def main():
    count, command = int(sys.argv[1]), sys.argv[2:]
    page = (MAIN % count).encode()
    done = threading.Event()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = POPUP if self.path.startswith('/popup') else page
            self.send_response(200)
            self.send_header('Content-Type', 'text/html')
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_POST(self):
            self.send_response(200)
            self.send_header('Content-Length', '0')
            self.end_headers()
            done.set()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(('127.0.0.1', 47800), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    program = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not done.wait(600):
        program.kill()
        sys.exit('the page did not finish')
    time.sleep(2)
    with open(f'/proc/{program.pid}/status') as status:
        rss = next(line.split()[1] for line in status if line.startswith('VmRSS:'))
    print(f'{count} popups: UI RSS {rss} KiB')
    program.terminate()
    program.wait()


main()
