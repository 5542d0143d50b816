#!/usr/bin/env python3
"""Writes stub classes of WebView2 interfaces for the tests' stand-ins.

    webview2_stubs.py WebView2.h OUTPUT Interface...

For each interface named, `NotImplemented<Interface>` derives from it and implements every method
of the interface and of the interfaces it derives from, except IUnknown's, with E_NOTIMPL. Event
subscriptions are routed by the event's name: `add_<Event>(handler, token)` calls
`add_event("<Event>", handler, token)` and `remove_<Event>(token)` calls
`remove_event("<Event>", token)`, two virtual functions that also answer E_NOTIMPL until a stand-in
overrides them. A stand-in then implements IUnknown and only the methods its tests reach.

The methods are read from the MIDL C++ blocks of the header the build uses
(`MIDL_INTERFACE("...") Name : public Base { public: virtual HRESULT STDMETHODCALLTYPE m(...) = 0; };`),
so the stubs follow the SDK's version. Anything in a block that does not parse is an error.
"""

import os
import re
import sys

BLOCK = re.compile(
    r'MIDL_INTERFACE\("[0-9A-Fa-f-]+"\)\s+(\w+)\s*:\s*public\s+(\w+)\s*\{\s*public:(.*?)\}\s*;', re.S
)
METHOD = re.compile(r"virtual\s+(\w+)\s+STDMETHODCALLTYPE\s+(\w+)\s*\(([^()]*)\)\s*=\s*0\s*;", re.S)
COMMENT = re.compile(r"/\*.*?\*/", re.S)
VIRTUAL = re.compile(r"\bvirtual\b")
PARAMETER = re.compile(r"^(.*?[\s*&])(\w+)$", re.S)


class ParseError(Exception):
    pass


def parameters(interface, method, text):
    """The parameter types of a method, in order; raises on anything but `type name` lists."""
    text = " ".join(text.split())
    if text in ("", "void"):
        return []
    types = []
    for parameter in text.split(","):
        parameter = parameter.strip()
        match = PARAMETER.match(parameter)
        if match is None or "[" in parameter:
            raise ParseError(f"{interface}::{method}: parameter '{parameter}' is not 'type name'")
        types.append(" ".join(match.group(1).split()))
    return types


def read_interfaces(header_text):
    """Every interface of the header: name -> (base, [(method, [parameter types])])."""
    interfaces = {}
    for name, base, body in BLOCK.findall(header_text):
        body = COMMENT.sub(" ", body)
        methods = []
        for returned, method, text in METHOD.findall(body):
            if returned != "HRESULT":
                raise ParseError(f"{name}::{method} returns {returned}, not HRESULT")
            methods.append((method, parameters(name, method, text)))
        declared = len(VIRTUAL.findall(body))
        if declared != len(methods):
            raise ParseError(f"{name}: {declared} virtual methods, {len(methods)} read")
        interfaces[name] = (base, methods)
    return interfaces


def chain(interfaces, name):
    """The interface and those it derives from, oldest first, IUnknown left out."""
    names = []
    while name != "IUnknown":
        if name not in interfaces:
            raise ParseError(f"no interface {name} in the header")
        names.append(name)
        name = interfaces[name][0]
    return list(reversed(names))


def event_of(method, types, prefix, shape):
    if method.startswith(prefix) and len(types) == len(shape) and types[-1] == shape[-1]:
        return method[len(prefix):]
    return None


def definition(method, types):
    added = event_of(method, types, "add_", [None, "EventRegistrationToken *"])
    if added is not None:
        return (f"HRESULT STDMETHODCALLTYPE {method}({types[0]} handler, EventRegistrationToken* token) override "
                f'{{ return add_event("{added}", handler, token); }}')
    removed = event_of(method, types, "remove_", ["EventRegistrationToken"])
    if removed is not None:
        return (f"HRESULT STDMETHODCALLTYPE {method}(EventRegistrationToken token) override "
                f'{{ return remove_event("{removed}", token); }}')
    return f"HRESULT STDMETHODCALLTYPE {method}({', '.join(types)}) override {{ return E_NOTIMPL; }}"


def stub(interfaces, name):
    lines = [
        "template <>",
        f"class NotImplemented<::{name}> : public ::{name} {{",
        "public:",
        "    virtual HRESULT add_event(std::string_view, IUnknown*, EventRegistrationToken*) { return E_NOTIMPL; }",
        "    virtual HRESULT remove_event(std::string_view, EventRegistrationToken) { return E_NOTIMPL; }",
    ]
    for interface in chain(interfaces, name):
        lines.append(f"    // {interface}")
        for method, types in interfaces[interface][1]:
            lines.append("    " + definition(method, types))
    lines.append("};")
    return "\n".join(lines)


def main(arguments):
    if len(arguments) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    header, output, names = arguments[0], arguments[1], arguments[2:]
    with open(header, encoding="utf-8") as file:
        interfaces = read_interfaces(file.read())
    if not interfaces:
        raise ParseError(f"{header} declares no interface")
    parts = [
        f"// Generated from {header} by tests/win32/webview2_stubs.py: every method E_NOTIMPL.",
        "#pragma once",
        "",
        "#include <windows.h>",
        "",
        '#include "webview2_uuids.h"',
        "",
        "#include <string_view>",
        "",
        "namespace merrowin::platform::win32::fake {",
        "",
        "template <typename Interface>",
        "class NotImplemented;",
    ]
    for name in names:
        parts += ["", stub(interfaces, name)]
    parts += ["", "}  // namespace merrowin::platform::win32::fake", ""]
    with open(output + ".tmp", "w", encoding="utf-8") as file:
        file.write("\n".join(parts))
    os.replace(output + ".tmp", output)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except ParseError as error:
        print(f"webview2_stubs.py: {error}", file=sys.stderr)
        sys.exit(1)
