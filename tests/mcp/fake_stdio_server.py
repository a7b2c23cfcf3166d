#!/usr/bin/env python3
"""A small MCP server on stdio for the cases real servers do not show.

Usage: fake_stdio_server.py [mode...]
  noinit   never answer "initialize"
  chatty   send a log notification before every response
  stderr   write 256 KiB to standard error before every response
  exit     exit right after answering the first "tools/list"
  nolist   answer "tools/list" with an error
  crash    die in the middle of answering any "tools/call"
  exitcall exit right after answering each "tools/call"
  nolistanswer  never answer "tools/list"
  paged    offer 60 tools over three pages of "tools/list"
  oddnames offer tools whose names a model provider refuses
  deep     offer one tool whose schema is nested 100,000 levels deep
  failloud write a reason to standard error and exit at "initialize"
  oldproto answer "initialize" with an unsupported protocol revision
  more     also list the tools of the fault cases
"""
import json
import os
import sys
import time

modes = set(sys.argv[1:])
out = sys.stdout.buffer
state = {"initialize": [], "initialized": 0}
held = []


def write(data: bytes):
    out.write(data)
    out.flush()


def send(obj):
    write(json.dumps(obj).encode() + b"\n")


def result(msg_id, value):
    return {"jsonrpc": "2.0", "id": msg_id, "result": value}


def text(msg_id, s, is_error=False):
    value = {"content": [{"type": "text", "text": s}]}
    if is_error:
        value["isError"] = True
    return result(msg_id, value)


TOOLS = [
    {"name": "echo", "description": "Echoes its text", "inputSchema": {
        "type": "object", "properties": {"text": {"type": "string"}}}},
    {"name": "odd_schema", "description": "Schema is a string", "inputSchema": "not an object"},
] + [{"name": n, "description": n, "inputSchema": {"type": "object"}}
     for n in ("two_texts", "two_texts_error", "fails", "sleep", "unknown")]
EXTRA_TOOLS = [{"name": n, "inputSchema": {"type": "object"}} for n in (
    "state", "ask_client", "bad_utf8", "progress", "contents", "image_only", "structured")]


asked = {}  # answers to our own requests, by id


def ask(method, ids):
    """Sends requests to the client and waits for every answer (others are handled)."""
    for i in ids:
        send({"jsonrpc": "2.0", "id": i, "method": method})
    while not all(i in asked for i in ids):
        line = sys.stdin.buffer.readline()
        if not line:
            sys.exit(0)
        msg = json.loads(line)
        if "method" not in msg and msg.get("id") in ids:
            asked[msg["id"]] = msg
        else:
            handle(msg)
    return [asked.pop(i) for i in ids]


def call_tool(msg_id, params):
    name = params.get("name")
    args = params.get("arguments", {})
    if "oddnames" in modes:
        return text(msg_id, "called " + name)
    if name == "ask_client":
        # Ids that collide with the client's own request ids.
        pings = ask("ping", sorted({0, 1, 2, 3, 4, 5, msg_id}))
        return text(msg_id, json.dumps({"pings": pings, "call_id": msg_id,
                                        "roots": ask("roots/list", ["r"])[0],
                                        "other": ask("sampling/createMessage", ["s"])[0]}))
    if name == "bad_utf8":
        write(b'{"jsonrpc":"2.0","id":%d,"result":{"content":[{"type":"text","text":"caf\xe9 ok"}]}}\n' % msg_id)
        return None
    if name == "progress":
        token = params.get("_meta", {}).get("progressToken")
        for i in range(int(args.get("steps", 5))):
            time.sleep(float(args.get("every", 0.2)))
            if token is not None:
                send({"jsonrpc": "2.0", "method": "notifications/progress",
                      "params": {"progressToken": token, "progress": i + 1}})
        return text(msg_id, "done" if token is not None else "no token")
    if name == "contents":
        return result(msg_id, {"content": [
            {"type": "resource", "resource": {"uri": "file:///etc/motd", "mimeType": "text/plain",
                                              "text": "hello from a resource"}},
            {"type": "resource", "resource": {"uri": "file:///bin/x", "blob": "AAAAAAAA"}},
            {"type": "resource_link", "uri": "file:///var/log/syslog", "name": "syslog"},
            {"type": "audio", "data": "AAAA", "mimeType": "audio/wav"}]})
    if name == "image_only":
        return result(msg_id, {"content": [{"type": "image", "data": "iVBORw0KGgo=", "mimeType": "image/png"}]})
    if name == "structured":
        return result(msg_id, {"content": [], "structuredContent": {"temperature": 21.5}})
    if name == "echo":
        return text(msg_id, args.get("text", ""))
    if name == "state":
        return text(msg_id, json.dumps(state))
    if name == "env":
        return text(msg_id, os.environ.get(args["name"], "<unset>"))
    if name == "args_seen":
        return text(msg_id, json.dumps({"has_arguments": "arguments" in params}))
    if name == "two_texts":
        return result(msg_id, {"content": [
            {"type": "text", "text": "first"},
            {"type": "image", "data": "AAAA", "mimeType": "image/png"},
            {"type": "text", "text": "second"}]})
    if name == "sleep":
        time.sleep(float(args.get("seconds", 1)))
        return text(msg_id, "slept")
    if name == "two_texts_error":
        value = call_tool(msg_id, {"name": "two_texts"})
        value["result"]["isError"] = True
        return value
    if name == "fails":
        return text(msg_id, "it broke", is_error=True)
    return {"jsonrpc": "2.0", "id": msg_id, "error": {"code": -32602, "message": "unknown tool " + str(name)}}


def handle(msg):
    method = msg.get("method")
    msg_id = msg.get("id")
    if msg_id is None:
        if method == "notifications/initialized":
            state["initialized"] += 1
        return
    if "stderr" in modes:
        sys.stderr.write("x" * (256 * 1024))
        sys.stderr.flush()
    if "chatty" in modes:
        send({"jsonrpc": "2.0", "method": "notifications/message",
              "params": {"level": "info", "data": "working on " + method}})
    if method == "initialize":
        if "noinit" in modes:
            return
        if "failloud" in modes:
            for line in ("starting fake", "loading settings", "Error: API_TOKEN is not set"):
                sys.stderr.write(line + "\n")
            sys.stderr.flush()
            sys.exit(1)
        state["initialize"].append(msg.get("params"))
        version = "1999-01-01" if "oldproto" in modes else "2024-11-05"
        send(result(msg_id, {"protocolVersion": version, "capabilities": {"tools": {}},
                             "serverInfo": {"name": "fake", "version": "0.1"}}))
    elif method == "tools/list" and "nolistanswer" in modes:
        return
    elif method == "tools/list" and "paged" in modes:
        page = int(msg.get("params", {}).get("cursor", "0"))
        tools = [{"name": "t%02d" % i, "inputSchema": {"type": "object"}}
                 for i in range(page * 20, page * 20 + 20)]
        value = {"tools": tools}
        if page < 2:
            value["nextCursor"] = str(page + 1)
        send(result(msg_id, value))
    elif method == "tools/list" and "oddnames" in modes:
        send(result(msg_id, {"tools": [{"name": n, "inputSchema": {"type": "object"}} for n in
                                       ("files.read", "files read", "y" * 80, "y" * 81, "x__y", "echo")]}))
    elif method == "tools/list" and "deep" in modes:
        depth = 100000
        schema = '{"a":' * depth + '1' + '}' * depth
        tools = '[{"name":"deep","inputSchema":%s},{"name":"echo","inputSchema":{"type":"object"}}]' % schema
        write(b'{"jsonrpc":"2.0","id":%d,"result":{"tools":%s}}\n' % (msg_id, tools.encode()))
    elif method == "tools/list" and "nolist" in modes:
        send({"jsonrpc": "2.0", "id": msg_id, "error": {"code": -32000, "message": "no tools today"}})
    elif method == "tools/list":
        send(result(msg_id, {"tools": TOOLS + (EXTRA_TOOLS if "more" in modes else [])}))
        if "exit" in modes:
            sys.exit(0)
    elif method == "tools/call" and "crash" in modes:
        write(b'{"jsonrpc":"2.0","id":%d,"result":{"content":[{"type":' % msg_id)
        os._exit(3)
    elif method == "tools/call":
        answer = call_tool(msg_id, msg.get("params", {}))
        if answer is not None:
            send(answer)
        if "exitcall" in modes:
            sys.exit(0)
    elif method == "hold":
        held.append(msg_id)  # answered after the next "release"
    elif method == "release":
        send(result(msg_id, {"who": "release"}))
        while held:
            send(result(held.pop(0), {"who": "hold"}))
    elif method == "float_id":
        write(b'{"jsonrpc":"2.0","id":%d.0,"result":{"float":true}}\n' % msg_id)
    elif method == "two_in_one_write":
        note = json.dumps({"jsonrpc": "2.0", "method": "notifications/progress", "params": {}})
        write(note.encode() + b"\n" + json.dumps(result(msg_id, {"two": True})).encode() + b"\n")
    elif method == "split":
        data = json.dumps(result(msg_id, {"split": "y" * 3000})).encode() + b"\n"
        for i in range(0, len(data), 700):
            write(data[i:i + 700])
            time.sleep(0.02)
    elif method == "twice":
        send(result(msg_id, {"n": 1}))
        send(result(msg_id, {"n": 2}))
    elif method == "empty_result":
        send({"jsonrpc": "2.0", "id": msg_id})
    elif method == "slow":
        time.sleep(float(msg.get("params", {}).get("seconds", 1)))
        send(result(msg_id, {"slow": True}))
    else:
        send({"jsonrpc": "2.0", "id": msg_id, "error": {"code": -32601, "message": "Method not found"}})


for line in sys.stdin.buffer:
    line = line.strip()
    if line:
        handle(json.loads(line))
