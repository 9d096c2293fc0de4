# The engine's streaming process as far as the player relies on it, for the demo and the end-to-end tests: serves
# the folder "stream" beside this script (an HLS copy named movie.m3u8 and the bitmap subtitle files) under a fresh
# token on 127.0.0.1, byte ranges too, prints its offer (the movie as long as the playlist's segments), and ends when
# its standard input does. Copied into a runtime folder as library_playback.py.
import http.server, json, os, re, secrets, sys, threading

folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stream")
token = secrets.token_urlsafe(24)
types = {".m3u8": "application/vnd.apple.mpegurl", ".ts": "video/mp2t", ".json": "application/json",
         ".ndjson": "application/x-ndjson", ".png": "image/png"}

class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        prefix = "/" + token + "/"
        name = self.path[len(prefix):] if self.path.startswith(prefix) else ""
        path = os.path.join(folder, name)
        if not re.fullmatch(r"(pgs-[0-9]+/)?[A-Za-z0-9_-]+\.[a-z0-9]+", name) or not os.path.isfile(path):
            return self.send_error(404)
        with open(path, "rb") as file:
            body = file.read()
        size, status, asked = len(body), 200, re.fullmatch(r"bytes=([0-9]+)-([0-9]+)", self.headers.get("Range", ""))
        if asked:
            first, last = int(asked[1]), int(asked[2])
            if first > last or last >= size:
                return self.send_error(416)
            body, status = body[first:last + 1], 206
        self.send_response(status)
        self.send_header("Content-Type", types.get(os.path.splitext(name)[1], "application/octet-stream"))
        self.send_header("Content-Length", str(len(body)))
        if asked:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, size))
        self.end_headers()
        self.wfile.write(body)
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.send_response(204)
        self.end_headers()
    def log_message(self, *arguments):
        pass

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
url = "http://127.0.0.1:%d/%s/movie.m3u8" % (server.server_address[1], token)
with open(os.path.join(folder, "movie.m3u8")) as playlist:
    duration = sum(float(line[len("#EXTINF:"):].split(",")[0]) for line in playlist if line.startswith("#EXTINF:"))
print(json.dumps({"url": url, "origin": 0, "duration": duration}), flush=True)
sys.stdin.read()
server.shutdown()
