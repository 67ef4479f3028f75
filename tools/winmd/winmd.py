#!/usr/bin/env python3
"""Reads interface ids and method order out of Windows.winmd, and checks our own declarations
of Windows Runtime interfaces against them.

  winmd.py WINMD[:WINMD...] show NAME...      ids and methods of interfaces (Namespace.IName) or, for a
                                   runtime class, its default interface
  winmd.py WINMD[:WINMD...] check HEADER...   every `struct X : Base {` followed by a `// winmd: NAME`
                                   line must carry NAME's id and declare its methods in order

A parameterised interface is written as in the Windows Runtime's signatures, for example
`Windows.Foundation.TypedEventHandler<Windows.Graphics.Capture.GraphicsCaptureItem, Object>`.
"""
import hashlib
import re
import sys
import uuid

import dnfile

PINTERFACE_NAMESPACE = uuid.UUID("11f47ad5-7b73-42c0-abae-878b1e16adee")


class Metadata:
    def __init__(self, path):
        self.pe = dnfile.dnPE(path)
        tables = self.pe.net.mdtables
        self.path = path
        self.types = {}
        for i, row in enumerate(tables.TypeDef.rows):
            name = f"{row.TypeNamespace}.{row.TypeName}"
            self.types[name] = (i + 1, row)
        self.guids = {}
        self.defaults = {}
        self.impls = {}
        for row in tables.InterfaceImpl.rows:
            self.impls.setdefault(row.Class.row_index, []).append(row)
        for row in tables.CustomAttribute.rows:
            parent = row.Parent
            if parent.table is None or parent.table.name != "TypeDef":
                continue
            ctor = row.Type.row
            attr = ctor.Class.row
            attr_name = getattr(attr, "TypeName", None)
            blob = bytes(row.Value.value if hasattr(row.Value, "value") else row.Value.raw_data)
            if attr_name == "GuidAttribute":
                self.guids[parent.row_index] = uuid.UUID(bytes_le=blob[2:18])

    def _row(self, name):
        if name not in self.types:
            raise SystemExit(f"winmd: no type {name}")
        return self.types[name]

    def methods(self, name):
        _, row = self._row(name.split("`")[0] if "<" not in name else self._generic_name(name))
        return [str(m.row.Name) for m in row.MethodList if str(m.row.Name) != ".ctor"]

    def _generic_name(self, name):
        base, args = name.split("<", 1)
        return f"{base}`{len(split_args(args[:-1]))}"

    def default_interface(self, cls):
        index, _ = self._row(cls)
        for impl in self.impls.get(index, []):
            for ca in self.pe.net.mdtables.CustomAttribute.rows:
                p = ca.Parent
                if p.table is not None and p.table.name == "InterfaceImpl" and \
                        p.row is impl and ca.Type.row.Class.row.TypeName == "DefaultAttribute":
                    iface = impl.Interface.row
                    return f"{iface.TypeNamespace}.{iface.TypeName}"
        return None

    def is_class(self, name):
        _, row = self._row(name)
        return bool(row.Flags.tdClass) and not bool(row.Flags.tdInterface) if hasattr(row.Flags, "tdInterface") else False

    def iid(self, name):
        if "<" in name:
            return uuid.uuid5(PINTERFACE_NAMESPACE, self.signature(name))
        index, _ = self._row(name)
        return self.guids[index]

    def signature(self, name):
        name = name.strip()
        fixed = {"Object": "cinterface(IInspectable)", "String": "string", "Boolean": "b1",
                 "Int32": "i4", "UInt32": "u4", "Int64": "i8", "UInt64": "u8", "Double": "f8"}
        if name in fixed:
            return fixed[name]
        if "<" in name:
            base, args = name.split("<", 1)
            parts = [self.signature(a) for a in split_args(args[:-1])]
            generic = self._generic_name(name)
            return f"pinterface({{{self.iid(generic)}}};{';'.join(parts)})"
        index, row = self._row(name)
        if index in self.guids:
            kind = "delegate" if str(row.Extends.row.TypeName if row.Extends and row.Extends.row else "") == "MulticastDelegate" else None
            return f"delegate({{{self.guids[index]}}})" if kind else f"{{{self.guids[index]}}}"
        default = self.default_interface(name)
        return f"rc({name};{{{self.iid(default)}}})"


def split_args(text):
    out, depth, cur = [], 0, ""
    for c in text:
        if c == "," and depth == 0:
            out.append(cur.strip())
            cur = ""
            continue
        depth += c == "<"
        depth -= c == ">"
        cur += c
    if cur.strip():
        out.append(cur.strip())
    return out


def iid_literal(u):
    b = u.bytes
    return (f"0x{b[0:4].hex()}, 0x{b[4:6].hex()}, 0x{b[6:8].hex()}, "
            f"{{{', '.join('0x' + b[i:i+1].hex() for i in range(8, 16))}}}")


DECL = re.compile(r"struct\s+(\w+)\s*:\s*[\w:]+\s*\{\s*//\s*winmd:\s*(.+?)\n(.*?)\n\};", re.S)
IID = re.compile(r"static constexpr IID iid\{\s*(0x[0-9a-fA-F]+),\s*(0x[0-9a-fA-F]+),\s*"
                 r"(0x[0-9a-fA-F]+),\s*\{([^}]*)\}\s*\};")
METHOD = re.compile(r"virtual\s+HRESULT\s+STDMETHODCALLTYPE\s+(\w+)\s*\(")


def check(md, headers):
    failures = 0
    seen = 0
    for header in headers:
        text = open(header, encoding="utf-8").read()
        for struct, name, body in DECL.findall(text):
            seen += 1
            name = name.strip()
            m = IID.search(body)
            if not m:
                print(f"{header}: {struct}: no iid")
                failures += 1
                continue
            declared = uuid.UUID(fields=(int(m[1], 16), int(m[2], 16), int(m[3], 16), 0, 0, 0))
            tail = bytes(int(x, 16) for x in m[4].split(","))
            declared = uuid.UUID(bytes=declared.bytes[:8] + tail)
            expected = md.iid(name)
            if declared != expected:
                print(f"{header}: {struct}: iid {declared}, winmd {expected} ({name})")
                failures += 1
            methods = METHOD.findall(body)
            want = md.methods(name)
            if methods != want[:len(methods)] or (methods and len(methods) != len(want) and
                                                   "// winmd: partial" not in body):
                print(f"{header}: {struct}: methods {methods}, winmd {want}")
                failures += 1
    print(f"winmd: {seen} declarations checked, {failures} failures")
    return failures == 0 and seen > 0


class Metadatas:
    """Several metadata files; a name is looked up in the first that has it."""

    def __init__(self, paths):
        self.all = [Metadata(p) for p in paths]

    def _of(self, name):
        base = name.split("<")[0]
        for md in self.all:
            if base in md.types or any(t.startswith(base + "`") for t in md.types):
                return md
        raise SystemExit(f"winmd: no type {name}")

    def iid(self, name):
        return self._of(name).iid(name)

    def methods(self, name):
        return self._of(name).methods(name)

    def show(self, name):
        md = self._of(name)
        if "<" not in name and md.types[name][0] not in md.guids:
            name = md.default_interface(name)
            print(f"  default interface {name}")
        print(f"{name}: {{{iid_literal(md.iid(name))}}}")
        print("   ", ", ".join(md.methods(name)))


def main():
    md = Metadatas(sys.argv[1].split(":"))
    if sys.argv[2] == "show":
        for name in sys.argv[3:]:
            md.show(name)
    elif sys.argv[2] == "check":
        sys.exit(0 if check(md, sys.argv[3:]) else 1)


if __name__ == "__main__":
    main()
