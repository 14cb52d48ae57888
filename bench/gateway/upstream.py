"""The fake upstream's answers and the nginx configuration that serves them.

usage: upstream.py FOLDER PORT TLS_PORT
Writes into FOLDER the four answers (openai.json, openai.sse, anthropic.json, anthropic.sse),
for each the request that asks for it (NAME.request.json), its header fields (NAME.headers, one a
line) and a wrk script that sends both (NAME.lua), and nginx.conf: nginx on 127.0.0.1:PORT over
HTTP and on 127.0.0.1:TLS_PORT over HTTPS (with FOLDER/tls.crt and FOLDER/tls.key), each
answering POST /v1/chat/completions (OpenAI) and POST /v1/messages (Anthropic) with the fixed
answer, or with the fixed event stream when the request accepts `text/event-stream`.
"""
import json
import sys

ANSWER_SIZE = 1024
WORDS = "the quick brown fox jumps over the lazy dog while the proxy counts every token ".split()


def text_of(length):
    words = (WORDS * (length // len(WORDS) + 2))
    return " ".join(words)[:length]


def padded(make):
    """make(text) for the text that brings the compact JSON to exactly ANSWER_SIZE bytes."""
    bare = len(json.dumps(make(""), separators=(",", ":")))
    return json.dumps(make(text_of(ANSWER_SIZE - bare)), separators=(",", ":"))


def openai_answer(text):
    return {"id": "chatcmpl-bench", "object": "chat.completion", "created": 1700000000,
            "model": "gpt-bench",
            "choices": [{"index": 0, "message": {"role": "assistant", "content": text},
                         "finish_reason": "stop"}],
            "usage": {"prompt_tokens": 1200, "completion_tokens": 230, "total_tokens": 1430,
                      "prompt_tokens_details": {"cached_tokens": 200},
                      "completion_tokens_details": {"reasoning_tokens": 30}}}


def anthropic_answer(text):
    return {"id": "msg_bench", "type": "message", "role": "assistant", "model": "claude-bench",
            "content": [{"type": "text", "text": text}], "stop_reason": "end_turn",
            "stop_sequence": None,
            "usage": {"input_tokens": 1000, "cache_read_input_tokens": 200,
                      "cache_creation_input_tokens": 50, "output_tokens": 230}}


def event(data, name=None):
    head = "event: %s\n" % name if name else ""
    return head + "data: " + json.dumps(data, separators=(",", ":")) + "\n\n"


def deltas():
    return [" ".join(WORDS[i:i + 3]) + " " for i in range(0, len(WORDS), 3)]


def openai_stream():
    chunk = {"id": "chatcmpl-bench", "object": "chat.completion.chunk", "created": 1700000000,
             "model": "gpt-bench"}
    events = [event(dict(chunk, choices=[{"index": 0, "delta": {"role": "assistant"},
                                          "finish_reason": None}]))]
    events += [event(dict(chunk, choices=[{"index": 0, "delta": {"content": piece},
                                           "finish_reason": None}])) for piece in deltas()]
    events.append(event(dict(chunk, choices=[{"index": 0, "delta": {}, "finish_reason": "stop"}])))
    events.append(event(dict(chunk, choices=[], usage=openai_answer("")["usage"])))
    return "".join(events) + "data: [DONE]\n\n"


def anthropic_stream():
    message = {"id": "msg_bench", "type": "message", "role": "assistant", "model": "claude-bench",
               "content": [], "stop_reason": None, "stop_sequence": None,
               "usage": {"input_tokens": 1000, "cache_read_input_tokens": 200,
                         "cache_creation_input_tokens": 50, "output_tokens": 1}}
    events = [event({"type": "message_start", "message": message}, "message_start"),
              event({"type": "content_block_start", "index": 0,
                     "content_block": {"type": "text", "text": ""}}, "content_block_start")]
    events += [event({"type": "content_block_delta", "index": 0,
                      "delta": {"type": "text_delta", "text": piece}}, "content_block_delta")
               for piece in deltas()]
    events += [event({"type": "content_block_stop", "index": 0}, "content_block_stop"),
               event({"type": "message_delta", "delta": {"stop_reason": "end_turn",
                                                         "stop_sequence": None},
                      "usage": {"output_tokens": 230}}, "message_delta"),
               event({"type": "message_stop"}, "message_stop")]
    return "".join(events)


def request(model, stream):
    body = {"model": model, "max_tokens": 1024, "stream": stream,
            "messages": [{"role": "user", "content": "Count the tokens of this benchmark."}]}
    if stream and model == "gpt-bench":
        body["stream_options"] = {"include_usage": True}
    return json.dumps(body, separators=(",", ":"))


def header_fields(format_name, stream):
    """A tool's header fields: its credentials (never a real key) and what it accepts."""
    if format_name == "openai":
        fields = ["Authorization: Bearer sk-bench-not-a-key"]
    else:
        fields = ["x-api-key: sk-ant-bench-not-a-key", "anthropic-version: 2023-06-01"]
    return fields + ["Accept: " + ("text/event-stream" if stream else "application/json")]


def wrk_script(body, fields):
    lines = ['wrk.method = "POST"', 'wrk.headers["Content-Type"] = "application/json"']
    for field in fields:
        name, value = field.split(": ", 1)
        lines.append('wrk.headers["%s"] = "%s"' % (name, value))
    lines.append("wrk.body = [==[%s]==]" % body)
    return "\n".join(lines) + "\n"


def nginx_string(text):
    # nginx's quoted strings take \n and \\ escapes; a `$` would start a variable.
    assert "$" not in text and "'" not in text
    return "'" + text.replace("\\", "\\\\").replace("\n", "\\n") + "'"


def location(path, stream_path, answer, stream):
    return """
    location = %s {
      if ($http_accept ~* "text/event-stream") { rewrite ^ %s last; }
      default_type application/json;
      return 200 %s;
    }
    location = %s {
      internal;
      default_type text/event-stream;
      return 200 %s;
    }""" % (path, stream_path, nginx_string(answer), stream_path, nginx_string(stream))


def main():
    folder, port, tls_port = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    files = {
        "openai.json": padded(openai_answer), "openai.sse": openai_stream(),
        "anthropic.json": padded(anthropic_answer), "anthropic.sse": anthropic_stream(),
        "openai.json.request.json": request("gpt-bench", False),
        "openai.sse.request.json": request("gpt-bench", True),
        "anthropic.json.request.json": request("claude-bench", False),
        "anthropic.sse.request.json": request("claude-bench", True),
    }
    for name in ("openai.json", "openai.sse", "anthropic.json", "anthropic.sse"):
        fields = header_fields(name.split(".")[0], name.endswith(".sse"))
        files[name + ".headers"] = "\n".join(fields) + "\n"
        files[name + ".lua"] = wrk_script(files[name + ".request.json"], fields)
    for name, text in files.items():
        with open("%s/%s" % (folder, name), "w", newline="") as out:
            out.write(text)
    locations = (location("/v1/chat/completions", "/streams/openai", files["openai.json"],
                          files["openai.sse"]) +
                 location("/v1/messages", "/streams/anthropic", files["anthropic.json"],
                          files["anthropic.sse"]))
    with open("%s/nginx.conf" % folder, "w") as out:
        out.write("""worker_processes 2;
pid %(folder)s/nginx.pid;
error_log %(folder)s/error.log;
daemon off;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path %(folder)s/tmp;
  proxy_temp_path %(folder)s/tmp;
  fastcgi_temp_path %(folder)s/tmp;
  uwsgi_temp_path %(folder)s/tmp;
  scgi_temp_path %(folder)s/tmp;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:%(port)d;%(locations)s
  }
  server {
    listen 127.0.0.1:%(tls_port)d ssl;
    ssl_certificate %(folder)s/tls.crt;
    ssl_certificate_key %(folder)s/tls.key;%(locations)s
  }
}
""" % {"folder": folder, "port": port, "tls_port": tls_port, "locations": locations})


if __name__ == "__main__":
    main()
