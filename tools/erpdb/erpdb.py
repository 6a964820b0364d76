#!/usr/bin/python3
"""Creates sample ERP and registry databases for tests, benchmarks and the demo.

    erpdb.py create OUTPUT.fdb [--invoices N] [--lines N|MIN-MAX] [--seed S] [--version V]
                               [--fixture FILE.sql]... [--force] [--forced-writes]
    erpdb.py registry OUTPUT.fdb --entry CEGID YEAR DBPATH [--entry ...] [--force]
    erpdb.py sql [--invoices N] [--lines N|MIN-MAX] [--seed S]

    --api 3.0 (create, sql) gives the VAT keys a business reports in 3.0 for these delivery dates:
    0 % becomes M (exempt), 15 % 18 %, 20 and 25 % 27 %, EM only for a customer with a Community VAT
    number (else M), FA only for one with a Hungarian tax number (else 27 %); customers outside the
    Community have a third-state tax id. The same seed draws the same invoices as without it.

"create" makes a fresh database file on the embedded engine with isql-fb: the schema
(erp_schema.sql), the version row, the seller's data and, unless --invoices 0, generated invoices
with realistic content (accented Hungarian names, domestic and foreign customers, HUF and EUR,
modifications and cancellations, discounts, every VAT key, new means of transport, remarks with
line breaks). Fixture scripts (UTF-8 text) run afterwards, each in its own isql session.
Forced writes are switched off (gfix -write async) unless --forced-writes is given.
The same seed always gives the same data. "sql" prints the generated data script (Windows-1250)
instead. "registry" makes a registry database with the table dbreg.
"""

import argparse
import os
import random
import subprocess
import sys
import tempfile
from datetime import date, datetime, timedelta
from decimal import ROUND_HALF_UP, Decimal
from pathlib import Path

HERE = Path(__file__).resolve().parent
ISQL = os.environ.get("FISCORA_ISQL", "isql-fb")
GFIX = os.environ.get("FISCORA_GFIX", "gfix")
DB_USER = "SYSDBA"

VAT_RATES = {"0": 0, "5": 5, "12": 12, "15": 15, "18": 18, "20": 20, "25": 25, "27": 27,
             "AHK": 0, "EM": 0, "FA": 0, "M": 0}
# Rarely used keys first, so that a small sample still meets every key.
VAT_KEY_CYCLE = ["AHK", "EM", "FA", "M", "0", "5", "12", "15", "18", "20", "25"]

CITIES = [
    ("1052", "Budapest"), ("1117", "Budapest"), ("9021", "Győr"), ("7621", "Pécs"),
    ("6720", "Szeged"), ("4024", "Debrecen"), ("8000", "Székesfehérvár"), ("4400", "Nyíregyháza"),
    ("6000", "Kecskemét"), ("3525", "Miskolc"), ("9400", "Sopron"), ("2800", "Tatabánya"),
    ("8200", "Veszprém"), ("5000", "Szolnok"), ("3300", "Eger"),
]
STREETS = ["Petőfi Sándor", "Kossuth Lajos", "Rákóczi Ferenc", "Fő", "Dózsa György",
           "Széchenyi István", "Árpád", "Bartók Béla", "Ady Endre", "Jókai Mór", "Szent István",
           "Hősök", "Virág", "Öntöde", "Gyümölcsös"]
PLACE_KINDS = ["utca", "út", "tér", "körút", "sétány", "köz", "fasor"]
COMPANY_WORDS = ["Árvíztűrő", "Tükörfúrógép", "Őszirózsa", "Kőrösi", "Ügyes Kezek", "Szélmalom",
                 "Bükki Fűrésztelep", "Dunántúli Gépész", "Hajdúsági Sütőipari", "Tiszamenti Építő",
                 "Alföldi Gabona", "Mátrai Vendéglátó", "Zöldövezet", "Csőszerelő", "Főnix Szoftver",
                 "Kékfrankos Borászat", "Rétesház", "Gólyafészek", "Ökocentrum", "Íjász Sport"]
COMPANY_FORMS = ["Kft.", "Bt.", "Zrt.", "Nyrt.", "Kkt."]
FAMILY_NAMES = ["Nagy", "Kovács", "Tóth", "Szabó", "Horváth", "Varga", "Kiss", "Molnár", "Németh",
                "Farkas", "Balogh", "Papp", "Takács", "Juhász", "Lakatos", "Mészáros", "Oláh",
                "Simon", "Rácz", "Fekete", "Szőke", "Győri", "Pető"]
GIVEN_NAMES = ["Ödön", "Éva", "Ágnes", "Ünige", "Őrs", "Árpád", "Zsófia", "Erzsébet", "István",
               "Gyöngyi", "Ilona", "Csaba", "Béla", "Tünde", "Lőrinc", "Kinga", "Dániel", "Réka"]
FOREIGN = [
    # country, postal code, city, street line, VAT number prefix (None outside the EU)
    ("DE", "80331", "München", "Leopoldstraße 12.", "DE"),
    ("AT", "1010", "Wien", "Kärntner Straße 5.", "ATU"),
    ("SK", "811 01", "Bratislava", "Obchodná 21.", "SK"),
    ("RO", "400001", "Cluj-Napoca", "Strada Memorandumului 3.", "RO"),
    ("FR", "75008", "Paris", "Rue du Faubourg Saint-Honoré 40.", "FR"),
    ("IT", "20121", "Milano", "Via Montenapoleone 8.", "IT"),
    ("US", "10001", "New York", "350 Fifth Avenue", None),
    ("CH", "8001", "Zürich", "Bahnhofstrasse 1.", None),
    ("GB", "SW1A 1AA", "London", "10 Downing Street", None),
]
FOREIGN_COMPANIES = ["Müller Handels GmbH", "Schönbrunn Logistik GmbH", "Tatra Obchod s.r.o.",
                     "Carpați Distribuție SRL", "Société Générale de Café SARL", "Gelateria Rossi S.r.l.",
                     "Hudson Trading Inc.", "Alpen Uhren AG", "Thames Supplies Ltd."]

# (classification text, description, unit, unit price in HUF, usual VAT key)
CATALOGUE = [
    ("VTSZ 8471.30", "Hordozható számítógép, 14\"", "db", Decimal("289900"), "27"),
    ("vtsz 8528.72", "LED televízió 55 hüvelykes", "db", Decimal("159990"), "27"),
    ("VTSZ 0901 21 00", "Pörkölt kávé, szemes", "kg", Decimal("5490"), "27"),
    ("VTSZ 1905", "Kenyér, félbarna", "db", Decimal("459"), "5"),
    ("VTSZ 0401", "Tej 2,8%", "liter", Decimal("329"), "18"),
    ("SZJ 62.01.1", "Szoftverfejlesztési szolgáltatás", "óra", Decimal("18500"), "27"),
    ("SZJ 55.10.10", "Szállodai szállás", "éj", Decimal("24900"), "18"),
    ("SZJ 49.41.1", "Közúti árufuvarozás", "km", Decimal("385"), "27"),
    ("KN 4901 99 00", "Szakkönyv: Magyar adójog", "db", Decimal("7900"), "5"),
    ("KT 1234", "Építőipari kivitelezés", "m2", Decimal("12500"), "FA"),
    ("EJ 2111", "Építési munka, alapozás", "m3", Decimal("31000"), "FA"),
    ("AHK 22030001", "Világos sör, palackos", "liter", Decimal("890"), "27"),
    ("CSK 1234", "Papír csomagolóanyag", "kg", Decimal("650"), "27"),
    ("OWN Cikk-0042", "Egyedi gyártású fogaskerék", "db", Decimal("12400"), "27"),
    ("OWN ÁRU/17", "Saját termék: füzet A/5", "db", Decimal("390"), "27"),
    ("12.34.56", "Karbantartási díj", "hó", Decimal("45000"), "27"),
    ("", "Szállítási díj", "alkalom", Decimal("3500"), "27"),
    ("SZJ 85.59", "Felnőttképzés (alanyi mentes)", "fő", Decimal("65000"), "AHK"),
    ("SZJ 86.90", "Egészségügyi szolgáltatás", "alkalom", Decimal("15000"), "EM"),
    ("SZJ 68.20", "Lakásbérleti díj", "hó", Decimal("180000"), "M"),
    ("VTSZ 2710", "Gázolaj", "liter", Decimal("439"), "27"),
    ("", "Tanácsadás", "óra", Decimal("22000"), "0"),
]

TRANSPORT = [
    # category, description, unit price in HUF
    (1, "Új személygépkocsi (KN 8703)", Decimal("8450000")),
    (2, "Új kisrepülőgép (KN 8802)", Decimal("98500000")),
    (3, "Új motoros vitorlás (KN 8903)", Decimal("41200000")),
]

PAYMENT_METHODS = ["Átutalás"] * 6 + ["Készpénz"] * 2 + ["Bankkártya", "Csekk", "Egyéb", "Utánvét"]
REMARKS = [
    "Köszönjük, hogy minket választott!",
    "A szállítás a megrendelés szerint történt.\r\nReklamációt 8 napon belül fogadunk el.",
    "Fizetési késedelem esetén késedelmi kamatot számítunk fel.\nÜgyintéző: Szőke Ödön",
    "Helyszín: Győr, Árpád út 12.\rÁtvette: Kovács Éva",
    "Előlegszámla alapján.",
]
OTHER_DATA = ["Megrendelés száma: MR-2018/0815", "Szerződésszám: SZ/2018/117",
              "Munkalap: ML-4711, gépkocsi: ÖTV-123", "Projekt: Árvíztűrő raktárbővítés"]
FOOTERS = ["A számla a 2007. évi CXXVII. törvény előírásainak megfelel.",
           "Bankszámla: OTP Bank 11773016-11111018-00000000\r\nWeb: www.pelda.hu"]
LINE_NOTES = ["Gyári szám: SN-0042-Á", "Garancia: 24 hónap", "Szállítólevél: SZL-2018/0099"]


def money(value, places=2):
    quantum = Decimal(1).scaleb(-places)
    return Decimal(value).quantize(quantum, rounding=ROUND_HALF_UP)


def sql_text(value):
    """A SQL expression for a text: a literal, with line-break characters spelled out."""
    if value is None:
        return "null"
    parts = []
    current = []
    for ch in value:
        if ch in "\r\n":
            if current:
                parts.append("'" + "".join(current).replace("'", "''") + "'")
                current = []
            parts.append("ascii_char(%d)" % ord(ch))
        else:
            current.append(ch)
    if current or not parts:
        parts.append("'" + "".join(current).replace("'", "''") + "'")
    return " || ".join(parts)


def sql_value(value):
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, (int, Decimal)):
        return str(value)
    if isinstance(value, float):
        return repr(value)
    if isinstance(value, datetime):
        return "'" + value.strftime("%Y-%m-%d %H:%M:%S") + "'"
    if isinstance(value, date):
        return "'" + value.isoformat() + "'"
    return sql_text(value)


def insert(table, row):
    columns = ", ".join(row.keys())
    values = ", ".join(sql_value(v) for v in row.values())
    return "insert into %s (%s) values (%s);" % (table, columns, values)


class Generator:
    """Realistic, reproducible invoice data."""

    def __init__(self, seed, invoices, lines, api="1.0"):
        self.api = api
        self.rng = random.Random(seed)
        self.invoice_count = invoices
        self.lines = lines
        self.statements = []
        self.line_id = 0
        self.vat_cycle = 0
        self.transport_turn = 0
        self.partners = []

    def tax_number(self, vat_code=None, county=None):
        rng = self.rng
        return "%08d-%d-%02d" % (rng.randint(10000000, 32999999), vat_code or rng.choice([1, 2, 2, 2, 3]),
                                 county or rng.randint(2, 44))

    def company_name(self):
        return "%s %s" % (self.rng.choice(COMPANY_WORDS), self.rng.choice(["Kereskedelmi", "Szolgáltató", "Ipari", ""]))

    def person_name(self):
        return "%s %s" % (self.rng.choice(FAMILY_NAMES), self.rng.choice(GIVEN_NAMES))

    def street_address(self):
        rng = self.rng
        postal, city = rng.choice(CITIES)
        return {
            "irszam": postal, "telep": city, "koznev": rng.choice(STREETS), "kozjel": rng.choice(PLACE_KINDS),
            "hzszam": "%d." % rng.randint(1, 180),
            "epulet": rng.choice([None, None, None, "B"]),
            "lephaz": rng.choice([None, None, None, "II."]),
            "emelet": rng.choice([None, None, "3.", "fszt."]),
            "ajto": rng.choice([None, None, "12", "4/a"]),
        }

    def sellers(self):
        seller = {
            "id": 1, "cegnev1": "Kőrösi és Társa Kereskedelmi", "cegnev2": "Kft.",
            "cegadoszam": "12345676-2-41", "ceg_csoport_azonosito": None, "cegkadoszam": "HU12345676",
            "ceg_orszagkod": "HU", "cegirszam": "1052", "cegtelep": "Budapest", "cegkoznev": "Váci",
            "cegkozjel": "utca", "ceghzszam": "12.", "cegepulet": None, "ceglephaz": None,
            "cegemelet": "2.", "cegajto": "5", "cegbankszla": "OTP Bank: 11773016-11111018-00000000",
        }
        self.statements.append(insert("a_ceg", seller))
        # From the second half of the year the company belongs to a VAT group.
        member = dict(seller, id=2, cegadoszam="12345676-4-41", ceg_csoport_azonosito="17781774",
                      cegbankszla="HU42117730161111101800000000 (OTP)")
        self.statements.append(insert("a_ceg", member))

    def make_partners(self):
        rng = self.rng
        count = max(12, self.invoice_count // 4)
        for pid in range(1, count + 1):
            kind = pid % 6
            row = {"id": pid, "nev1": None, "nev2": None, "adoszam": None, "csoport_azonosito": None,
                   "orszagkod": "HU", "irszam": None, "telep": None, "koznev": None, "kozjel": None,
                   "hzszam": None, "epulet": None, "lephaz": None, "emelet": None, "ajto": None,
                   "cim1": None, "cim2": None}
            if kind in (0, 1, 2):  # domestic company, structured address
                row.update(self.street_address())
                row["nev1"] = self.company_name().strip()
                row["nev2"] = rng.choice(COMPANY_FORMS)
                row["adoszam"] = self.tax_number()
                if kind == 2 and pid % 4 == 0:  # member of a VAT group
                    row["csoport_azonosito"] = self.tax_number(vat_code=5)
                    row["adoszam"] = self.tax_number(vat_code=4)
            elif kind == 3:  # private person
                row["nev1"] = self.person_name()
                if pid % 2:
                    row.update(self.street_address())
                else:
                    postal, city = rng.choice(CITIES)
                    row["irszam"] = postal if pid % 4 else None
                    row["cim1"] = city
                    row["cim2"] = "%s %s %d." % (rng.choice(STREETS), rng.choice(PLACE_KINDS), rng.randint(1, 99))
            else:  # foreign company, address as two lines
                country, postal, city, street, vat_prefix = FOREIGN[pid % len(FOREIGN)]
                row["nev1"] = FOREIGN_COMPANIES[pid % len(FOREIGN_COMPANIES)]
                row["orszagkod"] = country
                row["irszam"] = postal
                row["cim1"] = city
                row["cim2"] = street
                if vat_prefix:
                    row["adoszam"] = vat_prefix + "%09d" % rng.randint(100000000, 999999999)
                elif self.api == "3.0":  # a third-state tax id, drawn without the generator
                    row["adoszam"] = "%s-%09d" % (country, 100000000 + pid)
            self.partners.append(row)
            self.statements.append(insert("partner", row))

    def pads(self):
        self.statements.append(insert("sz_szlafej", {"id": 1, "szlatomb": "SZ", "sorszam": 0, "jelleg": "N",
                                                     "azonosito": "SZ számlatömb", "nav_bekuldve": 1}))
        self.statements.append(insert("sz_szlafej", {"id": 2, "szlatomb": "ESZ", "sorszam": 0, "jelleg": "I",
                                                     "azonosito": "Előlegszámlák", "nav_bekuldve": 1}))

    def next_vat_key(self, usual):
        if self.vat_cycle < len(VAT_KEY_CYCLE) and self.rng.random() < 0.5:
            key = VAT_KEY_CYCLE[self.vat_cycle]
            self.vat_cycle += 1
            return key
        return usual

    def key_for_api(self, key, partner):
        """The key as a business reports it in the interface version (no random draw)."""
        if self.api != "3.0":
            return key
        identifier = (partner or {}).get("adoszam") or ""
        community = identifier[:2].isalpha() and identifier[:2] != "HU" and partner["orszagkod"] != "US" \
            and partner["orszagkod"] not in ("CH", "GB")
        domestic = identifier[:1].isdigit() and partner["orszagkod"] == "HU"
        key = {"0": "M", "15": "18", "20": "27", "25": "27"}.get(key, key)
        if key == "EM" and not community:
            return "M"
        if key == "FA" and not domestic:
            return "27"
        return key

    def line_count(self):
        low, high = self.lines
        return self.rng.randint(low, high)

    def amounts(self, quantity, unit_price, discount_rate, fixed_discount, key, places):
        gross_value = quantity * unit_price
        discount = Decimal(0)
        if discount_rate:
            discount = -money(gross_value * discount_rate / 100, places)
        elif fixed_discount:
            discount = -fixed_discount
        net = money(gross_value + discount, places)
        vat = money(net * VAT_RATES[key] / 100, places)
        return discount, net, vat, net + vat

    def product_line(self, pad, number, order, eur, rate, partner=None):
        rng = self.rng
        besorolas, megnev, unit, price, usual = rng.choice(CATALOGUE)
        key = self.key_for_api(self.next_vat_key(usual), partner)
        places = 2 if eur else 0
        unit_price = money(price / rate, 2) if eur else price
        quantity = Decimal(rng.choice([1, 1, 2, 3, 5, 10, 12])) if unit in ("db", "alkalom", "hó", "fő", "éj") \
            else money(Decimal(rng.randint(5, 4000)) / Decimal(8), 4)
        discount_rate = rng.choice([0] * 7 + [5, 10, 15])
        fixed_discount = Decimal(0)
        if not discount_rate and rng.random() < 0.05:
            fixed_discount = money(unit_price * quantity / 20, places)
        discount, net, vat, gross = self.amounts(quantity, unit_price, discount_rate, fixed_discount, key, places)
        line = self.base_line(pad, number, order)
        line.update({
            "besorolas": besorolas or None, "megnev": megnev, "menny1": quantity, "megyseg": unit,
            "egysegar": unit_price, "nengossz": discount, "engedmeny": Decimal(discount_rate),
            "netamount": net, "vatamount": vat, "grossamount": gross, "afajel": key,
            "kozv_szolgaltatas": 1 if rng.random() < 0.04 else 0,
            "nav_kategoria": 0 if rng.random() < 0.1 else None,
            "egyebadat": rng.choice(LINE_NOTES) if rng.random() < 0.1 else None,
        })
        return line

    def transport_line(self, pad, number, order, eur, rate, day):
        rng = self.rng
        category, megnev, price = rng.choice(TRANSPORT) if order > 1 else TRANSPORT[self.transport_turn % 3]
        self.transport_turn += 1
        unit_price = money(price / rate, 2) if eur else price
        discount, net, vat, gross = self.amounts(Decimal(1), unit_price, 0, Decimal(0), "27", 2 if eur else 0)
        line = self.base_line(pad, number, order)
        line.update({"besorolas": None, "megnev": megnev, "menny1": Decimal(1), "megyseg": "db",
                     "egysegar": unit_price, "nengossz": discount, "engedmeny": Decimal(0),
                     "netamount": net, "vatamount": vat, "grossamount": gross, "afajel": "27",
                     "kozv_szolgaltatas": 0, "nav_kategoria": category, "egyebadat": None})
        first = day - timedelta(days=rng.randint(0, 120))
        if category == 1:
            line.update({"f_forgba_datum": first, "f_hengerur": float(rng.choice([1398, 1598, 1995])),
                         "f_teljesitmeny": rng.choice([81.5, 110.0, 140.25]), "f_futottkm": float(rng.randint(5, 4800))})
        elif category == 2:
            line.update({"l_forgba_datum": first, "l_felsztomeg": rng.choice([1157.0, 2400.5]),
                         "l_legiker": rng.choice([0, 1]), "l_repult_ora": rng.choice([12.5, 48.0, 99.75])})
        else:
            line.update({"v_forgba_datum": first, "v_hajo_hossz": rng.choice([9.6, 12.25, 14.0]),
                         "v_afa_259": rng.choice([0, 1]), "v_hajozott_ora": rng.choice([35.0, 88.5])})
        return line

    def base_line(self, pad, number, order):
        self.line_id += 1
        return {"id": self.line_id, "szlatomb": pad, "szamla": number, "sorrend": order}

    def header(self, invoice_id, pad, number, day, partner, eur, rate):
        rng = self.rng
        return {
            "id": invoice_id, "szlatomb": pad, "sorszam": number,
            "azonosito": "%s-%d-%05d" % (pad, day.year, number),
            "ceg_id": 2 if day.month >= 10 else 1, "partner_id": partner["id"],
            "szladatum": day, "teljdatum": day - timedelta(days=rng.choice([0, 0, 1, 3])),
            "hatarido": day + timedelta(days=rng.choice([0, 8, 15, 30])),
            "devtipus": "EUR" if eur else "HUF", "mnb": rate if eur else Decimal(1),
            "fizmod": rng.choice(PAYMENT_METHODS), "pfafa": 1 if rng.random() < 0.1 else 0,
            "elektronikus": 1 if rng.random() < 0.3 else 0,
            "megjegyzes": rng.choice(REMARKS) if rng.random() < 0.4 else None,
            "egyebadat": rng.choice(OTHER_DATA) if rng.random() < 0.25 else None,
            "lablec": rng.choice(FOOTERS) if rng.random() < 0.5 else None,
            "z_neta": "I" if rng.random() < 0.05 else None,
            "z_csomagoloszer": "I" if rng.random() < 0.1 else None,
            "nav_szamla_tipus": "C", "nav_bekuldve": 0,
        }

    def invoices(self):
        rng = self.rng
        start = date(2018, 7, 2)
        created = []  # (id, header, lines) of ordinary invoices that later ones may change
        modifications = {}  # original id -> numbers of its modifications so far
        numbers = {"SZ": 0, "ESZ": 0}
        last_changed = None
        for index in range(self.invoice_count):
            invoice_id = 5001 + index
            day = start + timedelta(days=index * 180 // max(1, self.invoice_count))
            # Every eighth invoice changes an earlier one: modifications and cancellations in turn,
            # now and then a second change of the same original.
            changes = bool(created) and index % 8 == 5
            pad = "ESZ" if not changes and rng.random() < 0.08 else "SZ"
            numbers[pad] += 1
            number = numbers[pad]
            if changes:
                if last_changed is not None and rng.random() < 0.4:
                    original_id, original, original_lines = last_changed
                else:
                    original_id, original, original_lines = rng.choice(created)
                last_changed = (original_id, original, original_lines)
                partner = next(p for p in self.partners if p["id"] == original["partner_id"])
                eur = original["devtipus"] == "EUR"
                rate = original["mnb"]
                head = self.header(invoice_id, pad, number, day, partner, eur, rate)
                cancel = (index // 8) % 2 == 1
                previous = modifications.setdefault(original_id, [])
                head.update({
                    "nav_szamla_tipus": "S" if cancel else "M", "eredeti_id": original_id,
                    "modositas_idopont": datetime(day.year, day.month, day.day, rng.randint(7, 18),
                                                  rng.randint(0, 59), rng.randint(0, 59)),
                    "nav_elozo_modositas": previous[-1] if previous else None,
                    "megjegyzes": ("Sztornó: " if cancel else "Módosítás: ") + original["azonosito"],
                })
                previous.append(head["azonosito"])
                lines = []
                for order, src in enumerate(original_lines, start=1):
                    line = dict(src)
                    line.update(self.base_line(pad, number, order))
                    if not cancel:  # a correction: half the quantity taken back
                        line["menny1"] = -money(src["menny1"] / 2, 4)
                        discount, net, vat, gross = self.amounts(line["menny1"], src["egysegar"], 0, Decimal(0),
                                                                 src["afajel"], 2 if eur else 0)
                        line.update({"nengossz": Decimal(0), "engedmeny": Decimal(0), "netamount": net,
                                     "vatamount": vat, "grossamount": gross})
                    else:
                        line["menny1"] = -src["menny1"]
                        for column in ("nengossz", "netamount", "vatamount", "grossamount"):
                            line[column] = -src[column]
                    lines.append(line)
            else:
                partner = rng.choice(self.partners)
                eur = partner["orszagkod"] != "HU" or rng.random() < 0.1
                rate = Decimal("%d.%02d" % (rng.randint(318, 331), rng.randint(0, 99))) if eur else Decimal(1)
                head = self.header(invoice_id, pad, number, day, partner, eur, rate)
                lines = []
                for order in range(1, self.line_count() + 1):
                    # Invoices 3 to 5 start with a new vehicle, aircraft and vessel.
                    if (order == 1 and 2 <= index <= 4) or rng.random() < 0.02:
                        lines.append(self.transport_line(pad, number, order, eur, rate, day))
                    else:
                        lines.append(self.product_line(pad, number, order, eur, rate, partner))
                if pad == "SZ":
                    created.append((invoice_id, head, lines))
            head["nosszeg"] = sum((l["netamount"] for l in lines), Decimal(0))
            head["bosszeg"] = sum((l["grossamount"] for l in lines), Decimal(0))
            self.statements.append(insert("sz_szlafej", head))
            for line in lines:
                self.statements.append(insert("sz_szlatetel", line))

    def received(self):
        for rid in range(1, 4):
            self.statements.append(insert("fa_sz_szlafej", {
                "id": rid, "szallito": "Beszállító %d Kft." % rid, "azonosito": "BE-2018-%04d" % rid,
                "szladatum": date(2018, 7, rid), "bosszeg": Decimal("12700.00") * rid,
                "fogadva": None if rid > 1 else datetime(2018, 7, 3, 9, 0, 0)}))

    def script(self):
        self.sellers()
        self.make_partners()
        self.pads()
        self.invoices()
        self.received()
        return self.statements


def data_script(seed, invoices, lines, api="1.0"):
    statements = Generator(seed, invoices, lines, api).script()
    out = []
    for i, statement in enumerate(statements, start=1):
        out.append(statement)
        if i % 2000 == 0:
            out.append("commit;")
    out.append("commit;")
    return "\n".join(out) + "\n"


def quote_path(path):
    return "'" + str(path).replace("'", "''") + "'"


def run_isql(args, script=None, charset=None):
    command = [ISQL, "-q", "-b", "-m"]
    if charset:
        command += ["-ch", charset]
    command += args
    result = subprocess.run(command, input=script.encode("cp1250") if script else None, capture_output=True)
    # isql reports some failures only on its output, even with -b.
    output = (result.stdout + result.stderr).decode("cp1250", "replace")
    if result.returncode != 0 or "Statement failed" in output or "SQLSTATE" in output:
        raise RuntimeError("isql failed (%s):\n%s" % (" ".join(command), output))
    return output


def run_script(database, text):
    """Runs a script (Windows-1250 text) on an existing database."""
    with tempfile.NamedTemporaryFile(suffix=".sql", delete=False) as handle:
        handle.write(("set names WIN1250;\n" + text).encode("cp1250"))
        script_path = handle.name
    try:
        run_isql([str(database), "-i", script_path])
    finally:
        os.unlink(script_path)


def create_database(output, schema_files, version, data=None, fixtures=(), force=False, forced_writes=False):
    output = Path(output).resolve()
    if output.exists():
        if not force:
            raise RuntimeError("%s already exists (use --force)" % output)
        output.unlink()
    output.parent.mkdir(parents=True, exist_ok=True)
    run_isql([], "create database %s user '%s' page_size 8192 default character set WIN1250;\n"
             % (quote_path(output), DB_USER))
    try:
        if not forced_writes:
            # Sample data needs no flush to disk after every commit; building it is much faster.
            subprocess.run([GFIX, "-write", "async", str(output)], check=True, capture_output=True)
        parts = [Path(schema).read_text(encoding="utf-8") for schema in schema_files]
        if version is not None:
            parts.append(insert("a_vezer", {"id": 1, "verzio": Decimal(version), "megjegyzes": "Mintaadatbázis"}))
            parts.append(insert("kvx$settings", {"group_name": "NAV", "property_name": "Enabled", "value_str": "1"}))
            parts.append("commit;")
        if data:
            parts.append(data)
        run_script(output, "\n".join(parts) + "\n")
        for fixture in fixtures:
            run_isql([str(output), "-i", str(Path(fixture).resolve())], charset="UTF8")
    except Exception:
        if output.exists():
            output.unlink()
        raise
    return output


def parse_lines(text):
    if "-" in text:
        low, high = text.split("-", 1)
        return int(low), int(high)
    return int(text), int(text)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)

    def data_options(p):
        p.add_argument("--invoices", type=int, default=40, help="number of invoices (default 40)")
        p.add_argument("--lines", default="1-8", help="lines per invoice: N or MIN-MAX (default 1-8)")
        p.add_argument("--seed", type=int, default=2018, help="random seed (default 2018)")
        p.add_argument("--api", choices=["1.0", "3.0"], default="1.0",
                       help="the interface version whose VAT keys and customer ids the data has (default 1.0)")

    create = commands.add_parser("create", help="create a sample ERP database")
    create.add_argument("output")
    data_options(create)
    create.add_argument("--version", default="4.11", help="a_vezer.verzio (default 4.11)")
    create.add_argument("--fixture", action="append", default=[], help="UTF-8 SQL script run afterwards")
    create.add_argument("--force", action="store_true", help="replace an existing file")
    create.add_argument("--forced-writes", action="store_true",
                        help="keep forced writes on (flush after every commit, as a production database)")

    registry = commands.add_parser("registry", help="create a sample registry database")
    registry.add_argument("output")
    registry.add_argument("--entry", nargs=3, action="append", default=[], metavar=("CEGID", "YEAR", "DBPATH"))
    registry.add_argument("--force", action="store_true")

    sql = commands.add_parser("sql", help="print the generated data script (Windows-1250)")
    data_options(sql)

    args = parser.parse_args(argv)
    if args.command == "sql":
        sys.stdout.buffer.write(data_script(args.seed, args.invoices, parse_lines(args.lines), args.api).encode("cp1250"))
        return 0
    if args.command == "create":
        data = data_script(args.seed, args.invoices, parse_lines(args.lines), args.api) if args.invoices > 0 else None
        path = create_database(args.output, [HERE / "erp_schema.sql"], args.version, data, args.fixture, args.force,
                               args.forced_writes)
    else:
        rows = "\n".join(insert("dbreg", {"cegid": c, "datayear": int(y), "dbpath": p, "cegnev": None})
                         for c, y, p in args.entry)
        path = create_database(args.output, [HERE / "registry_schema.sql"], None,
                               rows + "\ncommit;\n" if rows else None, (), args.force)
    print(path)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except RuntimeError as error:
        print("erpdb: %s" % error, file=sys.stderr)
        sys.exit(1)
