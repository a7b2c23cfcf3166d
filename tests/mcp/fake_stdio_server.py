#!/usr/bin/env python3
"""A small MCP server on stdio for the cases real servers do not show.

Usage: fake_stdio_server.py [mode...]
  noinit   never answer "initialize"
  chatty   send a log notification before every response
  stderr   write 256 KiB to standard error before every response
  exit     exit right after answering the first "tools/list"
  nolist   answer "tools/list" with an error
  crash    die in the middle of answering any "tools/call"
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


def call_tool(msg_id, params):
    name = params.get("name")
    args = params.get("arguments", {})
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
        state["initialize"].append(msg.get("params"))
        send(result(msg_id, {"protocolVersion": "2024-11-05", "capabilities": {"tools": {}},
                             "serverInfo": {"name": "fake", "version": "0.1"}}))
    elif method == "tools/list" and "nolist" in modes:
        send({"jsonrpc": "2.0", "id": msg_id, "error": {"code": -32000, "message": "no tools today"}})
    elif method == "tools/list":
        send(result(msg_id, {"tools": TOOLS}))
        if "exit" in modes:
            sys.exit(0)
    elif method == "tools/call" and "crash" in modes:
        write(b'{"jsonrpc":"2.0","id":%d,"result":{"content":[{"type":' % msg_id)
        os._exit(3)
    elif method == "tools/call":
        send(call_tool(msg_id, msg.get("params", {})))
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
