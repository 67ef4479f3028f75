#!/usr/bin/env python3
"""Reads Windows Runtime (and Win32 COM) interfaces out of .winmd metadata, and checks our own C++
declarations of them.

  winmd.py WINMD[:WINMD...] show NAME...     id, base and methods (with their ABI parameters) of
                                   interfaces (Namespace.IName) or, for a runtime class, of its
                                   default interface
  winmd.py WINMD[:WINMD...] check FILE...    checks the ABI headers among FILE (see below); other
                                   files (.cpp) are only read for the instantiations of the
                                   generic templates that they use

Every struct of an ABI header that has a base or virtual methods is an interface and names its
metadata type in `// winmd: NAME` lines at the top of its body. The check compares its base
(IInspectable for Windows Runtime interfaces, IUnknown for delegates, the metadata's base for
Win32 interfaces), its `iid` and its methods: all of them in order, or none for a type that is only
passed along, each with the metadata's count and ABI types of parameters (a Windows Runtime
method's return value is its last, out parameter; an array is a count and a pointer). Every id
constant (`constexpr GUID IID_X{...}`) carries a `// winmd: NAME` line before it. A template
names its generic with its own parameters (`Windows.Foundation.IAsyncOperation<T>`) and is checked
for each instantiation found in FILE; a plain struct may name an open generic (its parameters
then must not stand alone in a method) or several, one per line.

A parameterised interface is written as in the Windows Runtime's signatures, for example
`Windows.Foundation.TypedEventHandler<Windows.Graphics.Capture.GraphicsCaptureItem, Object>`;
its id is the SHA-1 name-based id of its type signature in the Windows Runtime's namespace.

ABI types are compared as the x64 calling convention passes them: a struct of one integer or
pointer field is that field (an EventRegistrationToken is an Int64), an interface pointer is an
interface pointer of that interface (IInspectable and IUnknown stand for any).
"""
import re
import sys
import uuid

import dnfile

PINTERFACE_NAMESPACE = uuid.UUID("11f47ad5-7b73-42c0-abae-878b1e16adee")

# ELEMENT_TYPE_* of ECMA-335 II.23.1.16, as Windows Runtime names.
ELEMENT_PRIMITIVES = {
    0x02: "Boolean", 0x03: "Char16", 0x04: "Int8", 0x05: "UInt8", 0x06: "Int16", 0x07: "UInt16",
    0x08: "Int32", 0x09: "UInt32", 0x0A: "Int64", 0x0B: "UInt64", 0x0C: "Single", 0x0D: "Double",
    0x18: "IntPtr", 0x19: "UIntPtr",
}
# A primitive's ABI type (as passed) and its part of a type signature.
PRIMITIVE_ABI = {
    "Boolean": "u1", "Char16": "u2", "Int8": "i1", "UInt8": "u1", "Int16": "i2", "UInt16": "u2",
    "Int32": "i4", "UInt32": "u4", "Int64": "i8", "UInt64": "u8", "Single": "f4", "Double": "f8",
    "IntPtr": "ptr", "UIntPtr": "ptr", "Guid": "guid", "String": "hstring", "Object": "I:*",
}
PRIMITIVE_SIGNATURE = {
    "Boolean": "b1", "Char16": "c2", "UInt8": "u1", "Int16": "i2", "UInt16": "u2", "Int32": "i4",
    "UInt32": "u4", "Int64": "i8", "UInt64": "u8", "Single": "f4", "Double": "f8", "Guid": "g16",
    "String": "string", "Object": "cinterface(IInspectable)",
}

# C++ names of the toolchain's headers, by ABI type.
CXX_TYPES = {
    "void": "void", "unsigned char": "u1", "boolean": "u1", "BYTE": "u1", "UINT8": "u1",
    "std::uint8_t": "u1", "wchar_t": "u2", "UINT16": "u2", "std::uint16_t": "u2", "INT16": "i2",
    "std::int16_t": "i2", "int": "i4", "INT32": "i4", "LONG": "i4", "HRESULT": "i4",
    "std::int32_t": "i4", "UINT32": "u4", "UINT": "u4", "ULONG": "u4", "DWORD": "u4",
    "std::uint32_t": "u4", "INT64": "i8", "std::int64_t": "i8", "UINT64": "u8",
    "std::uint64_t": "u8", "float": "f4", "double": "f8", "HSTRING": "hstring", "GUID": "guid",
    "IID": "guid", "REFIID": "*guid", "REFGUID": "*guid", "EventRegistrationToken": "i8",
    "HWND": "*void", "HMONITOR": "*void", "BSTR": "*u2",
}
# Base interfaces of the toolchain's headers, by metadata name.
CXX_BASES = {"IUnknown": "Windows.Win32.System.Com.IUnknown",
             "IInspectable": "Windows.Win32.System.WinRT.IInspectable"}
ANY_INTERFACE = "I:*"


class CheckError(Exception):
    pass


def blob(value):
    return bytes(value.value if hasattr(value, "value") else value.raw_data)


def split_args(text):
    out, depth, cur = [], 0, ""
    for c in text:
        if c == "," and depth == 0:
            out.append(cur.strip())
            cur = ""
            continue
        depth += c in "<("
        depth -= c in ">)"
        cur += c
    if cur.strip():
        out.append(cur.strip())
    return out


def parse_name(text, params=()):
    """A type named as in signatures (`Ns.IFoo<Ns.Bar, UInt32>`) as a type tree; names in
    `params` stay open."""
    text = text.strip()
    if text in params:
        return ("param", text)
    if text in PRIMITIVE_ABI:
        return ("prim", text)
    if "<" in text:
        if not text.endswith(">"):
            raise CheckError(f"cannot read the type name {text}")
        base, args = text.split("<", 1)
        args = [parse_name(a, params) for a in split_args(args[:-1])]
        return ("inst", f"{base.strip()}`{len(args)}", args)
    if re.fullmatch(r"[A-Z]\w*", text):  # an open parameter of a generic
        return ("param", text)
    if not re.fullmatch(r"[\w.`]+", text) or "." not in text:
        raise CheckError(f"cannot read the type name {text}")
    return ("named", text)


def type_text(tree):
    kind = tree[0]
    if kind in ("prim", "named", "param"):
        return tree[1]
    if kind == "inst":
        return f"{tree[1].split('`')[0]}<{', '.join(type_text(a) for a in tree[2])}>"
    if kind == "cxx":
        return tree[1]
    return str(tree)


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
        self._impls = None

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
    def type_name(self, type_def_or_ref, bits=2):
        tag, index = type_def_or_ref & ((1 << bits) - 1), type_def_or_ref >> bits
        table = {0: self.tables.TypeDef, 1: self.tables.TypeRef}.get(tag)
        if table is None or index == 0:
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
        return self.type_name(((parent >> 3) << 2) | (parent & 7), 2).rsplit(".", 1)[-1]

    def guid(self, index):
        parent = (index << self.HAS_CA_BITS) | self.HAS_CA_TYPEDEF
        for row in self._attributes(parent):
            if self._attribute_name(row) == "GuidAttribute":
                return uuid.UUID(bytes_le=blob(row.Value)[2:18])
        return None

    def typedef(self, index):
        return self.tables.TypeDef.get_with_row_index(index)

    def _range(self, index, field):
        td = self.tables.TypeDef
        first = getattr(td.get_with_row_index(index).struct, field)
        table = self.tables.MethodDef if field == "MethodList_Index" else self.tables.Field
        end = (getattr(td.get_with_row_index(index + 1).struct, field)
               if index < td.num_rows else table.num_rows + 1)
        return range(first, end)

    def method_rows(self, index):
        md = self.tables.MethodDef
        return [md.get_with_row_index(i) for i in self._range(index, "MethodList_Index")]

    def fields(self, index):
        field = self.tables.Field
        out = []
        for i in self._range(index, "FieldList_Index"):
            row = field.get_with_row_index(i)
            if row.struct.Flags & 0x10:  # static (an enum's values)
                continue
            out.append((str(row.Name), self.decode(blob(row.Signature), 1)[0]))
        return out

    def interfaces(self, index):
        """The InterfaceImpl rows of a type: (interface coded index, is default)."""
        if self._impls is None:
            self._impls = {}
            impls = self.tables.InterfaceImpl
            for i in range(1, impls.num_rows + 1):
                impl = impls.get_with_row_index(i)
                self._impls.setdefault(impl.struct.Class_Index, []).append(
                    (i, impl.struct.Interface_CodedIndex))
        out = []
        for row, coded in self._impls.get(index, []):
            parent = (row << self.HAS_CA_BITS) | self.HAS_CA_INTERFACEIMPL
            default = any(self._attribute_name(r) == "DefaultAttribute"
                          for r in self._attributes(parent))
            out.append((coded, default))
        return out

    @staticmethod
    def _uint(data, pos):
        b = data[pos]
        if b & 0x80 == 0:
            return b, pos + 1
        if b & 0xC0 == 0x80:
            return ((b & 0x3F) << 8) | data[pos + 1], pos + 2
        return ((b & 0x1F) << 24) | (data[pos + 1] << 16) | (data[pos + 2] << 8) | data[pos + 3], \
            pos + 4

    def _coded_type(self, coded):
        tag, index = coded & 3, coded >> 2
        if tag == 2:  # a TypeSpec: a generic instance
            instance = blob(self.tables.TypeSpec.get_with_row_index(index).Signature)
            return self.decode(instance, 0)[0]
        return ("named", self.type_name(coded))

    def decode(self, data, pos):
        """One type of a signature blob (ECMA-335 II.23.2.12) as a type tree."""
        e = data[pos]
        pos += 1
        if e in ELEMENT_PRIMITIVES:
            return ("prim", ELEMENT_PRIMITIVES[e]), pos
        if e == 0x01:
            return ("void",), pos
        if e == 0x0E:
            return ("prim", "String"), pos
        if e == 0x1C:
            return ("prim", "Object"), pos
        if e in (0x0F, 0x10, 0x1D):
            inner, pos = self.decode(data, pos)
            return ({0x0F: "ptr", 0x10: "byref", 0x1D: "szarray"}[e], inner), pos
        if e in (0x11, 0x12):
            coded, pos = self._uint(data, pos)
            return self._coded_type(coded), pos
        if e == 0x13:
            n, pos = self._uint(data, pos)
            return ("var", n), pos
        if e == 0x15:
            pos += 1  # CLASS or VALUETYPE
            coded, pos = self._uint(data, pos)
            base = self._coded_type(coded)[1]
            count, pos = self._uint(data, pos)
            args = []
            for _ in range(count):
                arg, pos = self.decode(data, pos)
                args.append(arg)
            return ("inst", base, args), pos
        if e in (0x1F, 0x20):  # a custom modifier (const): the type follows
            _, pos = self._uint(data, pos)
            return self.decode(data, pos)
        raise CheckError(f"{self.path}: element type 0x{e:02x} not understood")

    def method_signature(self, row):
        """(return type, [parameter types]) of a MethodDef."""
        data = blob(row.Signature)
        pos = 1
        if data[0] & 0x10:  # generic method
            _, pos = self._uint(data, pos)
        count, pos = self._uint(data, pos)
        ret, pos = self.decode(data, pos)
        params = []
        for _ in range(count):
            p, pos = self.decode(data, pos)
            params.append(p)
        return ret, params


class Metadatas:
    """Several metadata files; a name is looked up in the first that has it."""

    def __init__(self, paths):
        self.all = [Metadata(p) for p in paths]

    def locate(self, name):
        for md in self.all:
            if name in md.types:
                return md, md.types[name]
        raise CheckError(f"no type {name} in the metadata")

    def kind(self, name):
        if name == "System.Guid":
            return "guid"
        md, index = self.locate(name)
        row = md.typedef(index)
        if row.struct.Flags & 0x20:
            return "interface"
        extends = md.type_name(row.struct.Extends_CodedIndex) or ""
        return {"System.Enum": "enum", "System.ValueType": "struct",
                "System.MulticastDelegate": "delegate"}.get(extends, "class")

    def is_winrt(self, name):
        md, index = self.locate(name)
        return bool(md.typedef(index).struct.Flags & 0x4000)

    def default_interface(self, cls):
        md, index = self.locate(cls)
        for coded, default in md.interfaces(index):
            if default:
                return md._coded_type(coded)
        raise CheckError(f"{cls} has no default interface")

    def win32_base(self, name):
        md, index = self.locate(name)
        impls = md.interfaces(index)
        return md._coded_type(impls[0][0])[1] if impls else None

    # --- ids

    def signature(self, tree):
        kind = tree[0]
        if kind == "prim":
            if tree[1] not in PRIMITIVE_SIGNATURE:
                raise CheckError(f"{tree[1]} has no Windows Runtime signature")
            return PRIMITIVE_SIGNATURE[tree[1]]
        if kind == "inst":
            md, index = self.locate(tree[1])
            parts = ";".join(self.signature(a) for a in tree[2])
            return f"pinterface({{{md.guid(index)}}};{parts})"
        if kind != "named":
            raise CheckError(f"{type_text(tree)} is not a closed type")
        name = tree[1]
        what = self.kind(name)
        if what == "guid":
            return "g16"
        md, index = self.locate(name)
        if what == "interface":
            return f"{{{md.guid(index)}}}"
        if what == "delegate":
            return f"delegate({{{md.guid(index)}}})"
        if what == "enum":
            underlying = self.abi(md.fields(index)[0][1])
            return f"enum({name};{'u4' if underlying == 'u4' else 'i4'})"
        if what == "struct":
            return f"struct({name};{';'.join(self.signature(t) for _, t in md.fields(index))})"
        return f"rc({name};{self.signature(self.default_interface(name))})"

    def iid(self, tree):
        if tree[0] == "inst":
            return uuid.uuid5(PINTERFACE_NAMESPACE, self.signature(tree))
        if tree[0] != "named":
            raise CheckError(f"{type_text(tree)} has no id")
        if self.kind(tree[1]) == "class":
            return self.iid(self.default_interface(tree[1]))
        md, index = self.locate(tree[1])
        guid = md.guid(index)
        if guid is None:
            raise CheckError(f"{tree[1]} has no id")
        return guid

    # --- ABI types

    def identity(self, tree, args=()):
        """The interface a type is passed as: a runtime class as its default interface."""
        if tree[0] == "inst":
            inner = ",".join(self.abi(a, args) for a in tree[2])
            return f"{tree[1]}<{inner}>"
        name = tree[1]
        if self.kind(name) == "class":
            return self.identity(self.default_interface(name))
        return name

    def abi(self, tree, args=()):
        """A type as passed, as a short text: `i4`, `*u4`, `I:Ns.IFoo`, `{i4,i4}`."""
        kind = tree[0]
        if kind == "prim":
            return PRIMITIVE_ABI[tree[1]]
        if kind == "void":
            return "void"
        if kind in ("ptr", "byref"):
            return "*" + self.abi(tree[1], args)
        if kind == "var":
            if tree[1] >= len(args):
                raise CheckError("a generic parameter without an argument")
            return self.abi(args[tree[1]], args)
        if kind == "cxx":
            return tree[1]
        if kind == "param":
            raise CheckError(f"the open parameter {tree[1]} stands alone in a method")
        if kind == "szarray":
            raise CheckError("an array inside a type")
        if kind == "inst":
            return "I:" + self.identity(tree, args)
        name = tree[1]
        what = self.kind(name)
        if what == "guid":
            return "guid"
        if what in ("interface", "delegate", "class"):
            return "I:" + self.identity(tree)
        md, index = self.locate(name)
        fields = [self.abi(t) for _, t in md.fields(index)]
        if what == "enum":
            return fields[0]
        return collapse(fields)

    def methods(self, tree):
        """[(name, return ABI type, [parameter ABI types])] of an interface or delegate; `tree`
        names it (a generic instance's arguments fill its parameters)."""
        if tree[0] == "inst":
            name, args = tree[1], tree[2]
        elif tree[0] == "named":
            name, args = tree[1], []
            if self.kind(name) == "class":
                return self.methods(self.default_interface(name))
        else:
            raise CheckError(f"{type_text(tree)} is not an interface")
        md, index = self.locate(name)
        winrt = self.is_winrt(name)
        out = []
        for row in md.method_rows(index):
            method = str(row.Name)
            if method == ".ctor":
                continue
            ret, params = md.method_signature(row)
            if not winrt:
                out.append((method, self.abi(ret, args), [self.abi(p, args) for p in params]))
                continue
            abi = []
            for p in params:
                if p[0] == "szarray":  # in, or filled by the callee: count and elements
                    abi += ["u4", "*" + self.abi(p[1], args)]
                elif p[0] == "byref" and p[1][0] == "szarray":  # received
                    abi += ["*u4", "**" + self.abi(p[1][1], args)]
                else:
                    abi.append(self.abi(p, args))
            if ret[0] == "szarray":
                abi += ["*u4", "**" + self.abi(ret[1], args)]
            elif ret[0] != "void":
                abi.append("*" + self.abi(ret, args))
            out.append((method, "i4", abi))
        return out

    def base(self, tree):
        """The metadata name of the interface our declaration must derive from."""
        name = tree[1]
        if self.kind(name) == "class":
            return self.base(self.default_interface(name))
        if self.is_winrt(name):
            return CXX_BASES["IUnknown" if self.kind(name) == "delegate" else "IInspectable"]
        return self.win32_base(name)

    def show(self, text):
        tree = parse_name(text)
        if tree[0] == "named" and self.kind(tree[1]) == "class":
            tree = self.default_interface(tree[1])
            print(f"  default interface {type_text(tree)}")
        print(f"{type_text(tree)}: {{{iid_literal(self.iid(tree))}}}, base {self.base(tree)}")
        for name, ret, params in self.methods(tree):
            print(f"    {name}({', '.join(params)}) -> {ret}")


def collapse(fields):
    """A struct as passed: one integer or pointer field is that field."""
    if len(fields) == 1 and re.fullmatch(r"\**(i\d|u\d|ptr)|\*.*", fields[0]):
        return fields[0]
    return "{" + ",".join(fields) + "}"


def iid_literal(u):
    b = u.bytes
    return (f"0x{b[0:4].hex()}, 0x{b[4:6].hex()}, 0x{b[6:8].hex()}, "
            f"{{{', '.join('0x' + b[i:i+1].hex() for i in range(8, 16))}}}")


# --- our declarations

COMMENT = re.compile(r"/\*.*?\*/|//[^\n]*", re.S)
STRUCT = re.compile(r"(?:template\s*<([^<>]*)>\s*)?\bstruct\s+(\w+)\s*(?::\s*(?:public\s+)?"
                    r"([\w:]+(?:<[^{]*>)?))?\s*\{")
MARKER = re.compile(r"^[ \t]*//\s*winmd:\s*(.+?)\s*$", re.M)
IID_VALUE = re.compile(r"\{\s*(0x[0-9a-fA-F]+),\s*(0x[0-9a-fA-F]+),\s*(0x[0-9a-fA-F]+),\s*"
                       r"\{([^}]*)\}\s*\}")
CONSTANT = re.compile(r"((?:^[ \t]*//[^\n]*\n)*)^[ \t]*(?:inline\s+)?(?:static\s+)?constexpr\s+"
                      r"(?:GUID|IID)\s+(\w+)\s*(\{[^;]*\});", re.M)
METHOD = re.compile(r"\bvirtual\s+([\w:]+)\s+(?:STDMETHODCALLTYPE\s+)?(\w+)\s*\(([^;]*?)\)\s*"
                    r"(?:const\s*)?=\s*0\s*;", re.S)
ENUM = re.compile(r"\benum\s+(?:class\s+)?(\w+)\s*:\s*([\w:]+)\s*\{")
ALIAS = re.compile(r"\busing\s+(\w+)\s*=\s*([\w:\s]+?)\s*;")
FIELD = re.compile(r"^\s*([^;{}()]+?)\s*\b(\w+)\s*;", re.M)


def read_iid(text):
    m = IID_VALUE.fullmatch(text.strip())
    if not m:
        return None
    head = uuid.UUID(fields=(int(m[1], 16), int(m[2], 16), int(m[3], 16), 0, 0, 0))
    tail = bytes(int(x, 16) for x in m[4].split(","))
    if len(tail) != 8:
        return None
    return uuid.UUID(bytes=head.bytes[:8] + tail)


def struct_body(text, open_brace):
    depth = 0
    for i in range(open_brace, len(text)):
        depth += text[i] == "{"
        depth -= text[i] == "}"
        if depth == 0:
            return text[open_brace + 1:i], i
    raise CheckError("a struct without its closing brace")


class Struct:
    def __init__(self, file, name, params, base, body):
        self.file, self.name, self.base, self.body = file, name, base, body
        self.params = [p.split()[-1] for p in split_args(params)] if params else []
        self.markers = MARKER.findall(body)
        code = COMMENT.sub("", body)
        self.methods = [(m[2], m[1], m[3]) for m in METHOD.finditer(code)]
        iid = re.search(r"static\s+constexpr\s+IID\s+iid\s*(\{[^;]*\});", code)
        self.iid = iid[1] if iid else None
        self.fields = [] if base or self.methods else [
            (m[1], m[2]) for m in FIELD.finditer(code)
            if not m[1].startswith(("static", "using", "return"))]

    @property
    def interface(self):
        return bool(self.base or self.methods)


class Declarations:
    """The C++ side: structs, enums and aliases of the ABI headers, and instantiations of their
    templates anywhere in the files."""

    def __init__(self, md):
        self.md = md
        self.by_file = {}
        self.current = None
        self.scalars = dict(CXX_TYPES)
        self.constants = []
        self.sources = []
        self.failures = []

    def add(self, path, header):
        text = open(path, encoding="utf-8").read()
        self.sources.append(COMMENT.sub("", text))
        if not header:
            return
        outside, last = [], 0
        for m in STRUCT.finditer(text):
            if m.start() < last:
                continue
            body, end = struct_body(text, m.end() - 1)
            s = Struct(path, m[2], m[1], m[3], body)
            own = self.by_file.setdefault(path, {})
            if m[2] in own:
                self.failures.append(f"{path}: {m[2]}: declared twice")
            own[m[2]] = s
            outside.append(text[last:m.start()])
            last = end + 1
        outside.append(text[last:])
        rest = "".join(outside)
        code = COMMENT.sub("", rest)
        for m in ENUM.finditer(code):
            self.scalars[m[1]] = ("alias", m[2])
        for m in ALIAS.finditer(code):
            self.scalars[m[1]] = ("alias", " ".join(m[2].split()))
        for m in CONSTANT.finditer(rest):
            self.constants.append((path, m[2], MARKER.findall(m[1]), m[3]))

    def all_structs(self):
        return [s for own in self.by_file.values() for s in own.values()]

    def find(self, name):
        """A struct by name: the one of the header being checked first (each has a namespace)."""
        own = self.by_file.get(self.current, {})
        if name in own:
            return own[name]
        return next((o[name] for o in self.by_file.values() if name in o), None)

    # --- ABI types of C++ names

    def abi(self, text, subst):
        """A C++ parameter type as passed; `subst` maps template parameters to C++ types."""
        text = re.sub(r"\bconst\b|\bstruct\b", " ", text).strip()
        stars = 0
        while text.endswith(("*", "&")):
            stars += 1
            text = text[:-1].strip()
        text = " ".join(text.split())
        if text in subst:
            return self.abi(subst[text] + "*" * stars, {})
        if "<" in text:
            return self._pointer(stars, self.instance_identity(text, subst), text)
        if text in ("IUnknown", "IInspectable"):
            return self._pointer(stars, "*", text)
        s = self.find(text)
        if s:
            if s.interface:
                if s.params:
                    raise CheckError(f"{text} used without its template arguments")
                return self._pointer(stars, self.struct_identity(s), text)
            return "*" * stars + collapse([self.abi(t, {}) for t, _ in s.fields])
        if text in self.scalars:
            value = self.scalars[text]
            base = self.abi(value[1], {}) if isinstance(value, tuple) else value
            return "*" * stars + base
        raise CheckError(f"the C++ type {text} is not known to the check")

    @staticmethod
    def _pointer(stars, identity, text):
        if stars == 0:
            raise CheckError(f"the interface {text} passed by value")
        return "*" * (stars - 1) + "I:" + identity

    def marker_tree(self, s, args=None):
        if len(s.markers) != 1:
            raise CheckError("needs exactly one winmd line here")
        tree = parse_name(s.markers[0], s.params)
        if args is not None:
            tree = self._fill(tree, dict(zip(s.params, args)))
        return tree

    def _fill(self, tree, args):
        if tree[0] == "param" and tree[1] in args:
            return ("cxx", self.abi(args[tree[1]] + "*", {}))
        if tree[0] == "inst":
            return ("inst", tree[1], [self._fill(a, args) for a in tree[2]])
        return tree

    def struct_identity(self, s):
        if not s.markers:
            raise CheckError(f"{s.name} has no `// winmd:` line")
        # One shape for several interfaces (an open generic): it stands for any of them.
        if len(s.markers) > 1:
            return "*"
        tree = self.marker_tree(s)
        if tree[0] == "inst" and any(a[0] == "param" for a in tree[2]):
            return "*"
        return self.md.identity(tree)

    def instance_identity(self, text, subst):
        name, args = text.split("<", 1)
        name = name.strip()
        args = [subst.get(a, a) for a in split_args(args.rsplit(">", 1)[0])]
        s = self.find(name)
        if not s or not s.params:
            raise CheckError(f"{name} is not a template of the ABI headers")
        if len(args) != len(s.params):
            raise CheckError(f"{text}: {len(args)} arguments for {len(s.params)} parameters")
        return self.md.identity(self.marker_tree(s, args))

    def instances(self, s):
        """The argument lists `s` is instantiated with anywhere in the files."""
        found = set()
        pattern = re.compile(rf"\b{s.name}\s*<([^<>;(){{}}]*)>")
        for text in self.sources:
            for m in pattern.finditer(text):
                args = tuple(split_args(m[1]))
                if all(self.find(a) for a in args):
                    found.add(args)
        return sorted(found)


def check_struct(md, decls, s, args=None):
    """The failures of one interface struct (a template: with `args` for its parameters)."""
    label = s.name if args is None else f"{s.name}<{', '.join(args)}>"
    where = f"{s.file}: {label}"
    if not s.markers:
        return [f"{where}: no `// winmd:` line: the interface is not checked"]
    out = []
    subst = dict(zip(s.params, args or ()))
    for marker in s.markers:
        try:
            tree = parse_name(marker, s.params)
            if args is not None:
                tree = decls._fill(tree, subst)
            open_generic = tree[0] == "inst" and any(a[0] == "param" for a in tree[2])
            # The base.
            want = md.base(tree if tree[0] != "inst" else ("named", tree[1]))
            have = CXX_BASES.get(s.base)
            if have is None and decls.find(s.base):
                have = type_text(decls.marker_tree(decls.find(s.base)))
            if have != want:
                out.append(f"{where}: base {s.base}, winmd {want} ({marker})")
            # The id.
            if s.iid is not None:
                declared = read_iid(s.iid)
                if open_generic or len(s.markers) > 1:
                    out.append(f"{where}: an iid, but {marker} has none of its own")
                elif declared is None:
                    out.append(f"{where}: iid not readable")
                elif declared != md.iid(tree):
                    out.append(f"{where}: iid {declared}, winmd {md.iid(tree)} ({marker})")
            elif not open_generic and not s.params and len(s.markers) == 1 and s.methods:
                out.append(f"{where}: no iid")
            # The methods, with an open parameter standing for any interface.
            if not s.methods:
                continue
            if open_generic:
                tree = ("inst", tree[1],
                        [("cxx", ANY_INTERFACE) if a[0] == "param" else a for a in tree[2]])
            want_methods = md.methods(tree)
            names = [m[0] for m in s.methods]
            if names != [m[0] for m in want_methods]:
                out.append(f"{where}: methods {names}, winmd {[m[0] for m in want_methods]}")
                continue
            for (name, ret, params), (_, want_ret, want_params) in zip(s.methods, want_methods):
                have_params = [decls.abi(p, subst) for p in param_types(params)]
                have_ret = decls.abi(ret, subst)
                if have_ret != want_ret or not same_types(have_params, want_params):
                    out.append(f"{where}: {name}({', '.join(have_params)}) -> {have_ret}, "
                               f"winmd ({', '.join(want_params)}) -> {want_ret}")
        except CheckError as e:
            out.append(f"{where}: {e} ({marker})")
    return out


def param_types(text):
    """The types of a C++ parameter list (names dropped)."""
    text = " ".join(text.split())
    if text in ("", "void"):
        return []
    out = []
    for p in split_args(text):
        m = re.fullmatch(r"(.*?[\w>*&\s])\s*\b(\w+)", p)
        if not m or not m[1].strip() or m[1].strip() in ("const", "unsigned"):
            out.append(p)
        else:
            out.append(m[1].strip())
    return out


def same_types(have, want):
    if len(have) != len(want):
        return False
    for h, w in zip(have, want):
        hs, ws = h.lstrip("*"), w.lstrip("*")
        if len(h) - len(hs) != len(w) - len(ws):
            return False
        if hs != ws and not (hs.startswith("I:") and ws.startswith("I:") and
                             ANY_INTERFACE in (hs, ws)):
            return False
    return True


# A class-name constant: `kSomethingClass = L"Windows.Name"` (pointer or array).
CLASS_NAME = re.compile(r'\b(k\w*Class)(?:\[\])?\s*=\s*L"([^"]+)"')


def check(md, files, out=sys.stdout):
    decls = Declarations(md)
    for f in files:
        decls.add(f, f.endswith((".h", ".hpp")))
    failures = list(decls.failures)
    seen = 0
    for s in decls.all_structs():
        if not s.interface:
            continue
        decls.current = s.file
        if s.params:
            instances = decls.instances(s)
            if not instances:
                failures.append(f"{s.file}: {s.name}: a template that nothing instantiates")
            for args in instances:
                seen += 1
                failures += check_struct(md, decls, s, list(args))
        else:
            seen += 1
            failures += check_struct(md, decls, s)
    for path, name, markers, value in decls.constants:
        seen += 1
        if len(markers) != 1:
            failures.append(f"{path}: {name}: needs one `// winmd:` line before it")
            continue
        try:
            want = md.iid(parse_name(markers[0]))
        except CheckError as e:
            failures.append(f"{path}: {name}: {e}")
            continue
        declared = read_iid(value)
        if declared != want:
            failures.append(f"{path}: {name}: iid {declared}, winmd {want} ({markers[0]})")
    # Activation class names: a misspelt one fails only on Windows (a stand-in answers
    # CLASS_E_CLASSNOTAVAILABLE for every name but its own).
    for path in files:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for name, value in CLASS_NAME.findall(text):
            seen += 1
            try:
                if md.kind(value) != "class" or not md.is_winrt(value):
                    failures.append(f"{path}: {name}: {value} is no runtime class")
            except CheckError as e:
                failures.append(f"{path}: {name}: {e}")
    for f in failures:
        print(f, file=out)
    print(f"winmd: {seen} declarations checked, {len(failures)} failures", file=out)
    return not failures and seen > 0


def main():
    md = Metadatas(sys.argv[1].split(":"))
    try:
        if sys.argv[2] == "show":
            for name in sys.argv[3:]:
                md.show(name)
        elif sys.argv[2] == "check":
            sys.exit(0 if check(md, sys.argv[3:]) else 1)
        else:
            sys.exit(__doc__)
    except CheckError as e:
        sys.exit(f"winmd: {e}")


if __name__ == "__main__":
    main()
