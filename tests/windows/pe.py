"""A small reader of PE32+ images: the COFF and optional header fields, the sections and the resource
tree, and the version block inside it. Enough to check what the release executable carries."""

import struct

RT_VERSION = 16
RT_MANIFEST = 24
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD


def _align4(offset):
    return (offset + 3) & ~3


class PeImage:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[:2] != b"MZ" or data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE image")
        coff = pe + 4
        (self.machine, sections, self.timestamp, self.symbol_table_offset, self.symbol_count,
         optional_size, self.characteristics) = struct.unpack_from("<HHIIIHH", data, coff)
        opt = coff + 20
        if struct.unpack_from("<H", data, opt)[0] != 0x20B:
            raise ValueError("not a PE32+ image")
        self.os_version = struct.unpack_from("<HH", data, opt + 40)
        self.subsystem_version = struct.unpack_from("<HH", data, opt + 48)
        self.subsystem = struct.unpack_from("<H", data, opt + 68)[0]
        directories = struct.unpack_from("<I", data, opt + 108)[0]
        self.directories = [struct.unpack_from("<II", data, opt + 112 + 8 * i) for i in range(directories)]
        self.sections = {}
        for i in range(sections):
            raw_name, vsize, rva, raw_size, raw_offset = struct.unpack_from("<8sIIII", data, opt + optional_size + 40 * i)
            name = raw_name.rstrip(b"\0").decode("ascii")
            if name.startswith("/"):  # a long name, kept in the string table after the symbols
                strings = self.symbol_table_offset + 18 * self.symbol_count
                start = strings + int(name[1:])
                name = data[start:data.index(b"\0", start)].decode("ascii")
            self.sections[name] = (rva, vsize, raw_offset, raw_size)

    def section_data(self, name):
        _, vsize, raw_offset, raw_size = self.sections[name]
        return self.data[raw_offset:raw_offset + min(vsize, raw_size)]

    def _at_rva(self, rva, size):
        for start, vsize, raw_offset, raw_size in self.sections.values():
            if start <= rva and rva + size <= start + max(vsize, raw_size):
                return self.data[raw_offset + rva - start:raw_offset + rva - start + size]
        raise ValueError(f"RVA {rva:#x} lies in no section")

    def resources(self):
        """Every resource as {(type, name, language): bytes}; ids as ints, names as texts."""
        if len(self.directories) <= 2 or not self.directories[2][0]:
            return {}
        root_rva, root_size = self.directories[2]
        tree = self._at_rva(root_rva, root_size)

        def entries(offset):
            named, numbered = struct.unpack_from("<HH", tree, offset + 12)
            for i in range(named + numbered):
                name, target = struct.unpack_from("<II", tree, offset + 16 + 8 * i)
                if name & 0x80000000:
                    at = name & 0x7FFFFFFF
                    length = struct.unpack_from("<H", tree, at)[0]
                    name = tree[at + 2:at + 2 + 2 * length].decode("utf-16-le")
                yield name, target

        found = {}
        # Three levels, type, name and language, each a directory; the leaves are data entries.
        for kind, kind_dir in entries(0):
            for name, name_dir in entries(kind_dir & 0x7FFFFFFF):
                for language, leaf in entries(name_dir & 0x7FFFFFFF):
                    rva, size = struct.unpack_from("<II", tree, leaf)
                    found[(kind, name, language)] = self._at_rva(rva, size)
        return found


def _version_node(blob, offset):
    """One node of a version block: (key, value, children, length)."""
    length, value_length, kind = struct.unpack_from("<HHH", blob, offset)
    end = offset + length
    key_end = offset + 6
    while blob[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = blob[offset + 6:key_end].decode("utf-16-le")
    at = _align4(key_end + 2)
    if kind == 1:  # text: the value runs to its terminating NUL
        value_end = at
        while value_end < end and blob[value_end:value_end + 2] != b"\0\0":
            value_end += 2
        value = blob[at:value_end].decode("utf-16-le") if value_length else ""
        at = _align4(value_end + 2) if value_length else at
    else:
        value = blob[at:at + value_length]
        at = _align4(at + value_length)
    children = []
    while at < end:
        child = _version_node(blob, at)
        children.append(child)
        at = _align4(at + child[3])
    return key, value, children, length


def _version_text(ms, ls):
    return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"


def read_version_info(blob):
    """The fixed file and product versions and the string table of a version block."""
    key, fixed, children, _ = _version_node(blob, 0)
    if key != "VS_VERSION_INFO":
        raise ValueError(f"version block named {key!r}")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    if signature != FIXED_FILE_INFO_SIGNATURE:
        raise ValueError("no fixed file info")
    strings = {}
    translations = []
    for child_key, _, grandchildren, _ in children:
        if child_key == "StringFileInfo":
            for table, _, entries, _ in grandchildren:
                strings[table] = {name: text for name, text, _, _ in entries}
        elif child_key == "VarFileInfo":
            for _, pairs, _, _ in grandchildren:
                translations += [struct.unpack_from("<HH", pairs, i) for i in range(0, len(pairs), 4)]
    return {"file_version": _version_text(file_ms, file_ls), "product_version": _version_text(product_ms, product_ls),
            "strings": strings, "translations": translations}
