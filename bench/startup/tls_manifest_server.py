#!/usr/bin/env python3
"""The update server as a real install reaches it, on loopback: HTTPS with a test certificate,
answering /version.json with a version older than any build (so no update is offered and no
prompt opens). Prints its port; appends one line per request to --log.

  tls_manifest_server.py --cert CERT --key KEY --log FILE
"""
import argparse
import http.server
import json
import ssl
import sys
import time

p = argparse.ArgumentParser()
p.add_argument('--cert', required=True)
p.add_argument('--key', required=True)
p.add_argument('--log', required=True)
args = p.parse_args()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = json.dumps({'version': '0.0.1'}).encode() if self.path == '/version.json' else b''
        self.send_response(200 if body else 404)
        self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        with open(args.log, 'a') as f:
            f.write(f'{time.monotonic():.3f} GET {self.path}\n')

    def log_message(self, *a):
        pass


server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(args.cert, args.key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
