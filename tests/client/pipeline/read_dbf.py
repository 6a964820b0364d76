"""Reads a dBase table with its memo file through dbfread and prints the records as JSON lines,
so that the tests check the status table with a reader that is not ours. Character fields are
Windows-1250; the memo holds UTF-8."""
import json
import sys

from dbfread import DBF, FieldParser


class Utf8MemoParser(FieldParser):
    def parseM(self, field, data):
        memo = self.get_memo(self._parse_memo_index(data))
        return None if memo is None else bytes(memo).decode("utf-8")


table = DBF(sys.argv[1], encoding="cp1250", char_decode_errors="strict", parserclass=Utf8MemoParser,
            ignore_missing_memofile=False)
print(json.dumps({"fields": [(f.name, f.type, f.length) for f in table.fields]}, ensure_ascii=False))
for record in table:
    print(json.dumps(dict(record), ensure_ascii=False))
