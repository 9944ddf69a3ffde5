#!/usr/bin/env python3
"""Writes the seed corpora of the package and UpgradeInfo.txt fuzz targets: packages of the
three types (one with hostile entry names) and info files with CR LF, LF and a BOM.
Run from the repository root: python3 fuzz/upgrade/MakePackageSeeds.py"""
import io
import os
import zipfile

HERE = os.path.join("fuzz", "upgrade", "corpus")


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def package(entries, stored=False):
    out = io.BytesIO()
    method = zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED
    with zipfile.ZipFile(out, "w", method) as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=(2013, 11, 6, 0, 0, 0))
            info.compress_type = method
            z.writestr(info, data)
    return out.getvalue()


def info(kind, lines=()):
    return (" Result Type : " + kind + "\r\n" + "".join(l + "\r\n" for l in lines)).encode()


U1 = info("Korvelo U1", ["xMain Source File Path : C:\\fw\\SM_203.bin", "xCF Source File Path : SF_1.bin",
                         "xIR Source File Path :", " Notice : first, second"])
U2 = info("Korvelo U2", ["xMain Source File Path : SM_2.bin", "xCIS Body Source File Path : CDM_0105.NVB"])
U3 = info("Upgrade Board", ["x Upgrade Board Body Source File Path : b.UPB"])
body = bytes(i % 251 for i in range(1500)).replace(b"#", b"x") + b"##\xde\xad\xbe\xef"

write(os.path.join(HERE, "package", "type1.KVU"),
      package([("UpgradeInfo.txt", U1), ("BH_100.bin", b"boot" * 64), ("SM_203.bin", b"main" * 300),
               ("SF_1.bin", b"cf" * 50), ("keep.VU1", b"k")]))
write(os.path.join(HERE, "package", "type2_stored.KVU"),
      package([("UpgradeInfo.txt", U2), ("BH_1.bin", b"b"), ("SM_2.bin", b"m" * 100), ("CDM_0105.NVB", b"c" * 10),
               ("BC_1.bin", b"x")], stored=True))
write(os.path.join(HERE, "package", "type3.KVU"),
      package([("UpgradeInfo.txt", U3), ("B_1.UPH", b"HEADR"), ("B_1.UPB", body)]))
write(os.path.join(HERE, "package", "hostile.KVU"),
      package([("../../evil.bin", b"e"), ("..\\..\\x.bin", b"x"), ("a/b/SM_203.bin", b"m"), ("/abs/z.bin", b"z"),
               ("d/", b""), ("upgradeinfo.TXT", U1)]))

write(os.path.join(HERE, "info", "type1_crlf.txt"), U1)
write(os.path.join(HERE, "info", "type2_lf.txt"), U2.replace(b"\r\n", b"\n"))
write(os.path.join(HERE, "info", "type3_bom.txt"), b"\xef\xbb\xbf" + U3)
write(os.path.join(HERE, "info", "key_at_start.txt"), b"Result Type : Upgrade Board\n")
