"""Times one answer at a time on one keep-alive connection, as a tool waiting for its stream.

usage: first_byte.py URL REQUEST_FILE RUNS HEADER...
Posts REQUEST_FILE to URL RUNS times (after a few unmeasured ones) and prints, in milliseconds,
"HEAD_MEDIAN HEAD_P99 BODY_MEDIAN BODY_P99 WHOLE_MEDIAN WHOLE_P99": the time from sending the
request to the answer's first byte (its header), to the first byte of its body (a stream's first
event) and to its last byte. Fails on anything but a 200 answer framed by its length.
An https URL is reached over TLS on that one connection, its certificate checked against the
system's trusted ones (or the file that SSL_CERT_FILE names).
"""
import socket
import ssl
import sys
import time
import urllib.parse

WARMUP = 20


def read_answer(sock, sent):
    """(first byte, first body byte, last byte) times after `sent`, in nanoseconds."""
    data = sock.recv(65536)
    head_at = time.perf_counter_ns()
    while b"\r\n\r\n" not in data:
        more = sock.recv(65536)
        if not more:
            sys.exit("connection closed in the header")
        data += more
    head, body = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    if lines[0].split(" ")[1] != "200":
        sys.exit("answer: " + lines[0])
    fields = {k.strip().lower(): v.strip() for k, v in (l.split(":", 1) for l in lines[1:])}
    if "content-length" not in fields:
        sys.exit("answer without Content-Length")
    length = int(fields["content-length"])
    while not body:
        body = sock.recv(65536)
    body_at = time.perf_counter_ns()
    while len(body) < length:
        body += sock.recv(65536)
    return head_at - sent, body_at - sent, time.perf_counter_ns() - sent


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def main():
    url = urllib.parse.urlsplit(sys.argv[1])
    body = open(sys.argv[2], "rb").read()
    runs = int(sys.argv[3])
    headers = "".join(h + "\r\n" for h in sys.argv[4:])
    request = ("POST %s HTTP/1.1\r\nHost: %s\r\n%sContent-Type: application/json\r\n"
               "Content-Length: %d\r\n\r\n" % (url.path, url.netloc, headers, len(body))
               ).encode() + body
    sock = socket.create_connection((url.hostname, url.port))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    if url.scheme == "https":
        sock = ssl.create_default_context().wrap_socket(sock, server_hostname=url.hostname)
    times = []
    for i in range(WARMUP + runs):
        sent = time.perf_counter_ns()
        sock.sendall(request)
        measured = read_answer(sock, sent)
        if i >= WARMUP:
            times.append(measured)
    figures = []
    for column in zip(*times):
        figures += [percentile(column, 0.5) / 1e6, percentile(column, 0.99) / 1e6]
    print(" ".join("%.3f" % f for f in figures))


if __name__ == "__main__":
    main()
