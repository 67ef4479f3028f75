#!/usr/bin/env python3
"""Reads interface ids and method order out of Windows.winmd, and checks our own declarations
of Windows Runtime interfaces against them.

  winmd.py WINMD[:WINMD...] show NAME...      ids and methods of interfaces (Namespace.IName) or, for a
                                   runtime class, its default interface
  winmd.py WINMD[:WINMD...] check HEADER...   every `struct X : Base {` followed by a `// winmd: NAME`
                                   line must carry NAME's id and declare all its methods in
                                   order, or none

A parameterised interface is written as in the Windows Runtime's signatures, for example
`Windows.Foundation.TypedEventHandler<Windows.Graphics.Capture.GraphicsCaptureItem, Object>`.
"""
import re
import sys
import uuid

import dnfile

PINTERFACE_NAMESPACE = uuid.UUID("11f47ad5-7b73-42c0-abae-878b1e16adee")


class Metadata:
    """One metadata file, read lazily: only the rows a lookup needs are parsed."""

    # Coded-index tags (ECMA-335 II.24.2.6).
    HAS_CA_TYPEDEF, HAS_CA_INTERFACEIMPL, HAS_CA_BITS = 3, 5, 5

    def __init__(self, path):
        self.pe = dnfile.dnPE(path, clr_lazy_load=True)
        self.tables = self.pe.net.mdtables
        self.path = path
        self.types = {}
        td = self.tables.TypeDef
        for i in range(1, td.num_rows + 1):
            row = td.get_with_row_index(i)
            self.types[f"{row.TypeNamespace}.{row.TypeName}"] = i

    def _index(self, name):
        if name not in self.types:
            raise SystemExit(f"winmd: no type {name}")
        return self.types[name]

    def _attributes(self, parent):
        """Rows of CustomAttribute on `parent` (a coded index); the table is sorted by it."""
        ca = self.tables.CustomAttribute
        lo, hi = 1, ca.num_rows + 1
        while lo < hi:
            mid = (lo + hi) // 2
            if ca.get_with_row_index(mid).struct.Parent_CodedIndex < parent:
                lo = mid + 1
            else:
                hi = mid
        while lo <= ca.num_rows:
            row = ca.get_with_row_index(lo)
            if row.struct.Parent_CodedIndex != parent:
                break
            yield row
            lo += 1

    # Raw coded indexes only: resolving a row's references would make dnfile parse every table.
    def _type_name(self, type_def_or_ref, bits):
        tag, index = type_def_or_ref & ((1 << bits) - 1), type_def_or_ref >> bits
        table = {0: self.tables.TypeDef, 1: self.tables.TypeRef}.get(tag)
        if table is None:
            return None
        row = table.get_with_row_index(index)
        return f"{row.TypeNamespace}.{row.TypeName}"

    def _attribute_name(self, row):
        ctor = row.struct.Type_CodedIndex
        if ctor & 7 != 3:  # a MemberRef
            return None
        parent = self.tables.MemberRef.get_with_row_index(ctor >> 3).struct.Class_CodedIndex
        # MemberRefParent: TypeDef 0, TypeRef 1 (three tag bits).
        if parent & 7 not in (0, 1):
            return None
        return self._type_name(((parent >> 3) << 2) | (parent & 7), 2).rsplit(".", 1)[-1]

    def guid(self, index):
        parent = (index << self.HAS_CA_BITS) | self.HAS_CA_TYPEDEF
        for row in self._attributes(parent):
            if self._attribute_name(row) == "GuidAttribute":
                blob = row.Value
                data = bytes(blob.value if hasattr(blob, "value") else blob.raw_data)
                return uuid.UUID(bytes_le=data[2:18])
        return None

    def methods(self, name):
        if "<" in name:
            name = self._generic_name(name)
        index = self._index(name)
        td, md = self.tables.TypeDef, self.tables.MethodDef
        first = td.get_with_row_index(index).struct.MethodList_Index
        end = (td.get_with_row_index(index + 1).struct.MethodList_Index
               if index < td.num_rows else md.num_rows + 1)
        names = [str(md.get_with_row_index(i).Name) for i in range(first, end)]
        return [n for n in names if n != ".ctor"]

    def _generic_name(self, name):
        base, args = name.split("<", 1)
        return f"{base}`{len(split_args(args[:-1]))}"

    def default_interface(self, cls):
        index = self._index(cls)
        impls = self.tables.InterfaceImpl
        for i in range(1, impls.num_rows + 1):
            impl = impls.get_with_row_index(i)
            if impl.struct.Class_Index != index:
                continue
            parent = (i << self.HAS_CA_BITS) | self.HAS_CA_INTERFACEIMPL
            if any(self._attribute_name(r) == "DefaultAttribute" for r in self._attributes(parent)):
                return self._type_name(impl.struct.Interface_CodedIndex, 2)
        return None

    def iid(self, name):
        if "<" in name:
            return uuid.uuid5(PINTERFACE_NAMESPACE, self.signature(name))
        return self.guid(self._index(name))

    def signature(self, name):
        name = name.strip()
        fixed = {"Object": "cinterface(IInspectable)", "String": "string", "Boolean": "b1",
                 "Int32": "i4", "UInt32": "u4", "Int64": "i8", "UInt64": "u8", "Double": "f8"}
        if name in fixed:
            return fixed[name]
        if "<" in name:
            _, args = name.split("<", 1)
            parts = [self.signature(a) for a in split_args(args[:-1])]
            return f"pinterface({{{self.iid(self._generic_name(name))}}};{';'.join(parts)})"
        index = self._index(name)
        guid = self.guid(index)
        if guid is not None:
            extends = self.tables.TypeDef.get_with_row_index(index).struct.Extends_CodedIndex
            if extends and (self._type_name(extends, 2) or "").endswith(".MulticastDelegate"):
                return f"delegate({{{guid}}})"
            return f"{{{guid}}}"
        return f"rc({name};{{{self.iid(self.default_interface(name))}}})"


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
            # No methods declared: the type is only passed along, never called.
            if methods and methods != want:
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
        if "<" not in name and md.guid(md.types[name]) is None:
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
