#!/usr/bin/env python3
"""A loopback update server for the release round trip: serves a package folder's feed.json at the feed request
and the update archives beside it at their download paths, as the update server does.

    python3 scripts/feed-server.py PACKAGE-FOLDER PORT-FILE

Binds 127.0.0.1 on a free port, writes the port number to PORT-FILE once it listens, and serves until it is ended.
"""
import http.server
import os
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    folder = "."

    def do_GET(self):  # noqa: N802 (the library's name)
        if self.path.startswith("/api/updates/macos?channel="):
            self.send_file(os.path.join(self.folder, "feed.json"), "application/json")
        elif self.path.startswith("/downloads/") and "/" not in self.path[len("/downloads/"):]:
            self.send_file(os.path.join(self.folder, self.path[len("/downloads/"):]), "application/zip")
        else:
            self.send_error(404)

    def send_file(self, path, kind):
        try:
            with open(path, "rb") as f:
                body = f.read()
        except OSError:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    Handler.folder = sys.argv[1]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    with open(sys.argv[2] + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(sys.argv[2] + ".tmp", sys.argv[2])
    server.serve_forever()


if __name__ == "__main__":
    main()
