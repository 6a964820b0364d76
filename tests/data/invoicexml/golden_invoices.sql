/* Invoices for the golden documents, loaded onto an empty sample ERP database (UTF-8 text, run
   with the connection character set UTF8; the database stores WIN1250). One invoice per group of
   edge cases; the expected documents are in golden/<id>_<name>.xml. */

/* Sellers: 1 plain with community VAT number, 2 member of a VAT group, 3 no usable bank account,
   4 lower-case community VAT number, 5 IBAN. */
insert into a_ceg (id, cegnev1, cegnev2, cegadoszam, ceg_csoport_azonosito, cegkadoszam, ceg_orszagkod, cegirszam,
                   cegtelep, cegkoznev, cegkozjel, ceghzszam, cegepulet, ceglephaz, cegemelet, cegajto, cegbankszla)
values (1, 'Kőrösi és Társa Kereskedelmi', 'Kft.', '12345676-2-41', null, 'HU12345676', 'HU', '1-0_5 2',
        'Budapest, V. kerület', 'Váci', 'utca', '12.', null, '', '2.', '5',
        'Számlaszám: 11773016-11111018-00000000 (OTP)');
insert into a_ceg (id, cegnev1, cegnev2, cegadoszam, ceg_csoport_azonosito, cegkadoszam, ceg_orszagkod, cegirszam,
                   cegtelep, cegkoznev, cegkozjel, ceghzszam, cegbankszla)
values (2, 'Kőrösi Csoporttag Szolgáltató Kft.', '', '12345676-4-41', '17781774', null, 'HU', '1052',
        'Budapest', 'Váci', 'utca', '12.', '11111111-22222222');
insert into a_ceg (id, cegnev1, cegnev2, cegadoszam, cegkadoszam, ceg_orszagkod, cegirszam, cegtelep, cegkoznev,
                   cegkozjel, ceghzszam, cegbankszla)
values (3, 'Őszirózsa Bt.', null, '87654324-1-13', '87654324', 'HU', '2000', 'Szentendre', 'Fő', 'tér', '3.',
        'Bankszámla: később');
insert into a_ceg (id, cegnev1, cegadoszam, cegkadoszam, ceg_orszagkod, cegirszam, cegtelep, cegkoznev, cegkozjel,
                   cegbankszla)
values (4, 'Kisbetűs Adószám Kft.', '11223344-2-42', 'hu11223344', 'HU', '1111', 'Budapest', 'Bartók Béla', 'út',
        'nincs megadva');
insert into a_ceg (id, cegnev1, cegnev2, cegadoszam, cegkadoszam, ceg_orszagkod, cegirszam, cegtelep, cegkoznev,
                   cegkozjel, ceghzszam, cegbankszla)
values (5, 'Ügyes Kezek', 'Nonprofit Kft.', '55667788-2-05', 'HU55667788', 'HU', '3525', 'Miskolc', 'Széchenyi István',
        'út', '7.', 'IBAN: HU42117730161111101800000000, OTP');

/* Customers. */
insert into partner (id, nev1, nev2, adoszam, orszagkod, irszam, telep, koznev, kozjel, hzszam, epulet, lephaz,
                     emelet, ajto)
values (1, 'Árvíztűrő Tükörfúrógép', 'Zrt.', '12345678-2-41', 'HU', '9021', 'Győr', 'Árpád', 'út', '12/B.', 'C',
        'II.', '3.', '12');
insert into partner (id, nev1, nev2, adoszam, csoport_azonosito, orszagkod, irszam, telep, koznev, kozjel, hzszam)
values (2, 'Hajdúsági Sütőipari', 'Kft.', '10986754-4-44', '17781774-5-44', 'HU', '4024', 'Debrecen', 'Piac', 'utca',
        '20.');
insert into partner (id, nev1, adoszam, csoport_azonosito, orszagkod, irszam, telep, koznev, kozjel, hzszam)
values (3, 'Tiszamenti Építő Kft.', 'HU10986754', '17781774-5-44', 'HU', '6720', 'Szeged', 'Kárász', 'utca', '6.');
insert into partner (id, nev1, adoszam, orszagkod, irszam, cim1, cim2)
values (4, 'Müller Handels GmbH', 'DE123456789', 'DE', 'D-80331', ' München ', 'Leopoldstraße 12.  ');
insert into partner (id, nev1, orszagkod, irszam, cim1, cim2)
values (5, 'Szőke Ödön', 'HU', null, 'Pécs', 'Kossuth tér 1.');
insert into partner (id, nev1, adoszam, orszagkod, irszam, telep, koznev, kozjel)
values (6, 'Szóközös Adószám Kft.', ' HU12345678', 'HU', '1011', 'Budapest', 'Fő', 'utca');

/* Pads: SZ ordinary, ESZ advance payments; pad K has no pad record. */
insert into sz_szlafej (id, szlatomb, sorszam, jelleg, azonosito, nav_bekuldve) values (1, 'SZ', 0, 'N', 'SZ', 1);
insert into sz_szlafej (id, szlatomb, sorszam, jelleg, azonosito, nav_bekuldve) values (2, 'ESZ', 0, 'I', 'ESZ', 1);

/* 101: domestic HUF invoice, plain seller, detailed addresses, transfer, remarks with every kind
   of line break, NETA and packaging fee, product codes, discounts, per-line rounding of 55.575. */
insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido, devtipus,
                        mnb, fizmod, pfafa, elektronikus, megjegyzes, egyebadat, lablec, z_neta, z_csomagoloszer,
                        nosszeg, bosszeg, nav_szamla_tipus)
values (101, 'SZ', 101, 'SZ-2018-00101', 1, 1, '2018-07-02', '2018-07-01', '2018-07-17', 'HUF', 1, 'Átutalás', 0, 0,
        'Első sor' || ascii_char(13) || ascii_char(10) || 'Második sor' || ascii_char(13) || 'Harmadik sor'
            || ascii_char(10) || 'Negyedik sor',
        'Megrendelés: MR-2018/0815', 'A számla megfelel a 2007. évi CXXVII. törvénynek.', 'I', 'I',
        733711.5, 931569.075, 'C');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, besorolas, megnev, menny1, megyseg, egysegar, nengossz,
                          engedmeny, netamount, vatamount, grossamount, afajel, kozv_szolgaltatas, nav_kategoria, egyebadat)
values (1001, 'SZ', 101, 1, 'vtsz 8471.30', 'Hordozható számítógép', 2.5, 'db', 289900, 0, 10, 724750, 195682.5,
        920432.5, '27', 0, null, null);
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, besorolas, megnev, menny1, megyseg, egysegar, nengossz,
                          engedmeny, netamount, vatamount, grossamount, afajel, kozv_szolgaltatas, nav_kategoria, egyebadat)
values (1002, 'SZ', 101, 2, 'KNX 10', 'Kábel', 3, 'm', 1000, -150, 0, 2850, 769.5, 3619.5, ' 27 ', 0, 0, null);
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, besorolas, megnev, menny1, megyseg, egysegar, nengossz,
                          engedmeny, netamount, vatamount, grossamount, afajel, kozv_szolgaltatas, nav_kategoria, egyebadat)
values (1003, 'SZ', 101, 3, 'OWN ABC-1', 'Egyedi alkatrész', 0.1235, 'kg', 10000, -123.5, 10, 1111.5, 55.575,
        1167.075, '5', 0, null, null);
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, besorolas, megnev, menny1, megyseg, egysegar, nengossz,
                          engedmeny, netamount, vatamount, grossamount, afajel, kozv_szolgaltatas, nav_kategoria, egyebadat)
values (1004, 'SZ', 101, 4, '12.34.56', 'Karbantartás', 1, 'hó', 5000, 0, 0, 5000, 1350, 6350, '27', 1, null,
        'Munkalap: ML-4711' || ascii_char(10) || 'Gépkocsi: ÖTV-123');

/* 102: seller in a VAT group, EU customer with community VAT number and simple address, EUR,
   cash, cash accounting, EDI, footer without the packaging fee, the zero-percent keys. */
insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido, devtipus,
                        mnb, fizmod, pfafa, elektronikus, lablec, nosszeg, bosszeg, nav_szamla_tipus)
values (102, 'SZ', 102, 'SZ-2018-00102', 2, 4, '2018-07-03', '2018-07-03', '2018-07-03', 'EUR', 310.1234, 'Készpénz',
        1, 1, 'Köszönjük a vásárlást!', 599, 747.5, 'C');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, besorolas, megnev, menny1, megyseg, egysegar, netamount,
                          vatamount, grossamount, afajel)
values (1011, 'SZ', 102, 1, 'SZJ 62.01.1', 'Szoftverfejlesztés', 10, 'óra', 55, 550, 148.5, 698.5, '27');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, besorolas, megnev, menny1, megyseg, egysegar, netamount,
                          vatamount, grossamount, afajel)
values (1012, 'SZ', 102, 2, 'AHK 22030001', 'Világos sör', 12, 'liter', 2.5, 30, 0, 30, 'AHK');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, besorolas, megnev, menny1, megyseg, egysegar, netamount,
                          vatamount, grossamount, afajel)
values (1013, 'SZ', 102, 3, '  ', 'Szállítás', 1, 'alkalom', 15, 15, 0, 15, 'EM');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, besorolas, megnev, menny1, megyseg, egysegar, netamount,
                          vatamount, grossamount, afajel)
values (1014, 'SZ', 102, 4, 'CSK 1234', 'Doboz', 5, 'db', 0.8, 4, 0, 4, 'M');

/* 103: EUR with exchange rate 310.50: VAT 27.00 gives 8383.50 HUF; a lower-case b pays OTHER. */
insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido, devtipus,
                        mnb, fizmod, nosszeg, bosszeg, nav_szamla_tipus)
values (103, 'SZ', 103, 'SZ-2018-00103', 1, 1, '2018-07-04', '2018-07-04', '2018-07-12', 'EUR', 310.5, 'bankkártya',
        100, 127, 'C');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, besorolas, megnev, menny1, megyseg, egysegar, netamount,
                          vatamount, grossamount, afajel)
values (1021, 'SZ', 103, 1, 'SZJ 49.41.1', 'Fuvarozás', 1, 'út', 100, 100, 27, 127, '27');

/* 104: a lower-case huf counts as a foreign currency (rate 300: VAT 27.00 gives 8100.00); card. */
insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido, devtipus,
                        mnb, fizmod, nosszeg, bosszeg, nav_szamla_tipus)
values (104, 'SZ', 104, 'SZ-2018-00104', 1, 1, '2018-07-05', '2018-07-05', '2018-07-05', 'huf', 300, 'Bankkártya',
        100, 127, 'C');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, besorolas, megnev, menny1, megyseg, egysegar, netamount,
                          vatamount, grossamount, afajel)
values (1031, 'SZ', 104, 1, null, 'Tanácsadás', 1, 'óra', 100, 100, 27, 127, '27');

/* 105: customer in a VAT group with its member's tax number; voucher; packaging fee without a
   footer. */
insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido, devtipus,
                        mnb, fizmod, z_csomagoloszer, nosszeg, bosszeg, nav_szamla_tipus)
values (105, 'SZ', 105, 'SZ-2018-00105', 1, 2, '2018-07-06', '2018-07-06', '2018-07-21', 'HUF', 1, 'Csekk', 'I',
        23290, 26251, 'C');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, besorolas, megnev, menny1, megyseg, egysegar, netamount,
                          vatamount, grossamount, afajel)
values (1041, 'SZ', 105, 1, 'VTSZ 0401', 'Tej 2,8%', 50, 'liter', 329, 16450, 2961, 19411, '18');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, besorolas, megnev, menny1, megyseg, egysegar, netamount,
                          vatamount, grossamount, afajel)
values (1042, 'SZ', 105, 2, null, 'Szaktanácsadás', 1, 'alkalom', 6840, 6840, 0, 6840, '0');

/* 106: customer in a VAT group with a community VAT number; seller without a usable bank account
   and with a community VAT number that is not one. */
insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido, devtipus,
                        mnb, fizmod, nosszeg, bosszeg, nav_szamla_tipus)
values (106, 'SZ', 106, 'SZ-2018-00106', 3, 3, '2018-07-09', '2018-07-09', '2018-07-24', 'HUF', 1, 'Átutalás',
        3000, 3420, 'C');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, besorolas, megnev, menny1, megyseg, egysegar, netamount,
                          vatamount, grossamount, afajel)
values (1051, 'SZ', 106, 1, 'KT 1234', 'Tervezés', 1, 'db', 1000, 1000, 120, 1120, '12');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, besorolas, megnev, menny1, megyseg, egysegar, netamount,
                          vatamount, grossamount, afajel)
values (1052, 'SZ', 106, 2, 'EJ 2111', 'Alapozás', 2, 'm3', 1000, 2000, 300, 2300, '15');

/* 107: private customer, simple address without postal code, empty payment method. */
insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido, devtipus,
                        mnb, fizmod, nosszeg, bosszeg, nav_szamla_tipus)
values (107, 'SZ', 107, 'SZ-2018-00107', 1, 5, '2018-07-10', '2018-07-10', '2018-07-10', 'HUF', 1, '',
        2000, 2450, 'C');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, besorolas, megnev, menny1, megyseg, egysegar, netamount,
                          vatamount, grossamount, afajel)
values (1061, 'SZ', 107, 1, null, 'Javítás', 1, 'db', 1000, 1000, 200, 1200, '20');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, besorolas, megnev, menny1, megyseg, egysegar, netamount,
                          vatamount, grossamount, afajel)
values (1062, 'SZ', 107, 2, null, 'Alkatrész', 1, 'db', 1000, 1000, 250, 1250, '25');

/* 120 and 121: originals changed below; 120 (three lines) has been reported, 121 (two) has not. */
insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido, devtipus,
                        mnb, fizmod, nosszeg, bosszeg, nav_szamla_tipus, nav_bekuldve)
values (120, 'SZ', 120, 'SZ-2018-00120', 1, 1, '2018-07-16', '2018-07-16', '2018-07-31', 'HUF', 1, 'Átutalás',
        3000, 3810, 'C', 1);
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel)
values (1201, 'SZ', 120, 1, 'Első tétel', 1, 'db', 1000, 1000, 270, 1270, '27');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel)
values (1202, 'SZ', 120, 2, 'Második tétel', 1, 'db', 1000, 1000, 270, 1270, '27');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel)
values (1203, 'SZ', 120, 3, 'Harmadik tétel', 1, 'db', 1000, 1000, 270, 1270, '27');
insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido, devtipus,
                        mnb, fizmod, nosszeg, bosszeg, nav_szamla_tipus, nav_bekuldve)
values (121, 'SZ', 121, 'SZ-2018-00121', 1, 1, '2018-07-17', '2018-07-17', '2018-08-01', 'HUF', 1, 'Átutalás',
        2000, 2540, 'C', 0);
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel)
values (1211, 'SZ', 121, 1, 'Első tétel', 1, 'db', 1000, 1000, 270, 1270, '27');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel)
values (1212, 'SZ', 121, 2, 'Második tétel', 1, 'db', 1000, 1000, 270, 1270, '27');

/* 108: modification of 120 (three lines) with two lines: references 4 and 5; the original has been
   reported; no earlier modification. */
insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido, devtipus,
                        mnb, fizmod, nosszeg, bosszeg, nav_szamla_tipus, eredeti_id, modositas_idopont,
                        nav_elozo_modositas)
values (108, 'SZ', 108, 'SZ-2018-00108', 1, 1, '2018-08-01', '2018-08-01', '2018-08-16', 'HUF', 1, 'Átutalás',
        -500, -635, 'M', 120, '2018-08-01 10:15:00.1234', null);
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel)
values (1081, 'SZ', 108, 1, 'Első tétel javítása', -1, 'db', 1000, -1000, -270, -1270, '27');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel)
values (1082, 'SZ', 108, 2, 'Első tétel helyesen', 1, 'db', 500, 500, 135, 635, '27');

/* 109: cancellation of 120 after modification 108: references from 6, the previous modification's
   number recorded. */
insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido, devtipus,
                        mnb, fizmod, nosszeg, bosszeg, nav_szamla_tipus, eredeti_id, modositas_idopont,
                        nav_elozo_modositas)
values (109, 'SZ', 109, 'SZ-2018-00109', 1, 1, '2018-08-02', '2018-08-02', '2018-08-02', 'HUF', 1, 'Átutalás',
        -2500, -3175, 'S', 120, '2018-08-02 23:59:59.999', 'SZ-2018-00108');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel)
values (1091, 'SZ', 109, 1, 'Első tétel helyesen', -1, 'db', 500, -500, -135, -635, '27');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel)
values (1092, 'SZ', 109, 2, 'Második tétel', -1, 'db', 1000, -1000, -270, -1270, '27');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel)
values (1093, 'SZ', 109, 3, 'Harmadik tétel', -1, 'db', 1000, -1000, -270, -1270, '27');

/* 110: modification of the unreported 121 whose previous-modification number is an empty text. */
insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido, devtipus,
                        mnb, fizmod, nosszeg, bosszeg, nav_szamla_tipus, eredeti_id, modositas_idopont,
                        nav_elozo_modositas)
values (110, 'SZ', 110, 'SZ-2018-00110', 1, 1, '2018-08-03', '2018-08-03', '2018-08-18', 'HUF', 1, 'Átutalás',
        100, 127, 'M', 121, '2018-08-03 08:00:00', '');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel)
values (1101, 'SZ', 110, 1, 'Pótlólagos tétel', 1, 'db', 100, 100, 27, 127, '27');

/* 111: a modification that the ERP has no modification data for. */
insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido, devtipus,
                        mnb, fizmod, nosszeg, bosszeg, nav_szamla_tipus)
values (111, 'SZ', 111, 'SZ-2018-00111', 1, 1, '2018-08-06', '2018-08-06', '2018-08-06', 'HUF', 1, 'Átutalás',
        100, 127, 'M');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel)
values (1111, 'SZ', 111, 1, 'Tétel', 1, 'db', 100, 100, 27, 127, '27');

/* 112: a lower-case m is no modification. */
insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido, devtipus,
                        mnb, fizmod, nosszeg, bosszeg, nav_szamla_tipus, eredeti_id, modositas_idopont)
values (112, 'SZ', 112, 'SZ-2018-00112', 1, 1, '2018-08-07', '2018-08-07', '2018-08-07', 'HUF', 1, 'Átutalás',
        100, 127, 'm', 120, '2018-08-07 09:00:00');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel)
values (1121, 'SZ', 112, 1, 'Tétel', 1, 'db', 100, 100, 27, 127, '27');

/* 113: every VAT key on its own line, listed out of order; seller with an IBAN. */
insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido, devtipus,
                        mnb, fizmod, nosszeg, bosszeg, nav_szamla_tipus)
values (113, 'SZ', 113, 'SZ-2018-00113', 5, 1, '2018-08-08', '2018-08-08', '2018-08-23', 'HUF', 1, 'Átutalás',
        1200, 1322, 'C');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount, grossamount, afajel)
values (1131, 'SZ', 113, 1, 'Huszonhét', 1, 'db', 100, 100, 27, 127, '27');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount, grossamount, afajel)
values (1132, 'SZ', 113, 2, 'Fordított adózás', 1, 'db', 100, 100, 0, 100, 'FA');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount, grossamount, afajel)
values (1133, 'SZ', 113, 3, 'Nulla', 1, 'db', 100, 100, 0, 100, '0');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount, grossamount, afajel)
values (1134, 'SZ', 113, 4, 'Öt', 1, 'db', 100, 100, 5, 105, '5');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount, grossamount, afajel)
values (1135, 'SZ', 113, 5, 'Tizenkettő', 1, 'db', 100, 100, 12, 112, '12');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount, grossamount, afajel)
values (1136, 'SZ', 113, 6, 'Tizenöt', 1, 'db', 100, 100, 15, 115, '15');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount, grossamount, afajel)
values (1137, 'SZ', 113, 7, 'Tizennyolc', 1, 'db', 100, 100, 18, 118, '18');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount, grossamount, afajel)
values (1138, 'SZ', 113, 8, 'Húsz', 1, 'db', 100, 100, 20, 120, '20');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount, grossamount, afajel)
values (1139, 'SZ', 113, 9, 'Huszonöt', 1, 'db', 100, 100, 25, 125, '25');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount, grossamount, afajel)
values (1140, 'SZ', 113, 10, 'Alanyi adómentes', 1, 'db', 100, 100, 0, 100, 'AHK');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount, grossamount, afajel)
values (1141, 'SZ', 113, 11, 'Egyéb mentes', 1, 'db', 100, 100, 0, 100, 'EM');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount, grossamount, afajel)
values (1142, 'SZ', 113, 12, 'Mentes', 1, 'db', 100, 100, 0, 100, 'M');

/* 114: VAT keys outside the table: X and an empty key are summed but not written; fa and FA sum
   into one entry. The invoice totals come from the header and include every line. */
insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido, devtipus,
                        mnb, fizmod, nosszeg, bosszeg, nav_szamla_tipus)
values (114, 'SZ', 114, 'SZ-2018-00114', 1, 1, '2018-08-09', '2018-08-09', '2018-08-24', 'HUF', 1, 'Átutalás',
        400, 454, 'C');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount, grossamount, afajel)
values (1151, 'SZ', 114, 1, 'Ismeretlen kulcs', 1, 'db', 100, 100, 27, 127, 'X');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount, grossamount, afajel)
values (1152, 'SZ', 114, 2, 'Üres kulcs', 1, 'db', 100, 100, 27, 127, null);
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount, grossamount, afajel)
values (1153, 'SZ', 114, 3, 'Kisbetűs fordított', 1, 'db', 100, 100, 0, 100, 'fa');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount, grossamount, afajel)
values (1154, 'SZ', 114, 4, 'Fordított', 1, 'db', 100, 100, 0, 100, 'FA');

/* 115: new means of transport: vehicle, aircraft (its date from the aircraft columns), vessel,
   and the categories 0, null and 4 that have none. */
insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido, devtipus,
                        mnb, fizmod, nosszeg, bosszeg, nav_szamla_tipus)
values (115, 'SZ', 115, 'SZ-2018-00115', 1, 1, '2018-08-10', '2018-08-10', '2018-08-25', 'HUF', 1, 'Átutalás',
        148150000, 188150500, 'C');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, besorolas, megnev, menny1, megyseg, egysegar, netamount,
                          vatamount, grossamount, afajel, nav_kategoria, f_forgba_datum, f_hengerur, f_teljesitmeny,
                          f_futottkm)
values (1161, 'SZ', 115, 1, 'KN 8703 23', 'Új személygépkocsi', 1, 'db', 8450000, 8450000, 2281500, 10731500, '27', 1,
        '2018-08-01', 1598, 81.5, 1.005);
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, besorolas, megnev, menny1, megyseg, egysegar, netamount,
                          vatamount, grossamount, afajel, nav_kategoria, f_forgba_datum, l_forgba_datum, l_felsztomeg,
                          l_legiker, l_repult_ora)
values (1162, 'SZ', 115, 2, 'KN 8802 20', 'Új kisrepülőgép', 1, 'db', 98500000, 98500000, 26595000, 125095000, '27',
        2, '2018-01-01', '2018-07-20', 1157, 1, 12.345);
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, besorolas, megnev, menny1, megyseg, egysegar, netamount,
                          vatamount, grossamount, afajel, nav_kategoria, v_forgba_datum, v_hajo_hossz, v_afa_259,
                          v_hajozott_ora)
values (1163, 'SZ', 115, 3, 'KN 8903 92', 'Új motoros vitorlás', 1, 'db', 41200000, 41200000, 11124000, 52324000,
        '27', 3, '2018-06-30', 9.6, 0, 35);
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel, nav_kategoria, f_forgba_datum, f_hengerur)
values (1164, 'SZ', 115, 4, 'Nulla kategória', 1, 'db', 0, 0, 0, 0, '27', 0, '2018-08-01', 1000);
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel, nav_kategoria)
values (1165, 'SZ', 115, 5, 'Nincs kategória', 1, 'db', 0, 0, 0, 0, '27', null);
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel, nav_kategoria, v_forgba_datum, v_hajo_hossz)
values (1166, 'SZ', 115, 6, 'Negyedik kategória', 1, 'db', 0, 0, 0, 0, '27', 4, '2018-08-01', 9);

/* 116: long texts: a remark whose 510-byte cut would split a character, 600 two-byte
   characters, 600 one-byte characters. */
insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido, devtipus,
                        mnb, fizmod, megjegyzes, egyebadat, lablec, nosszeg, bosszeg, nav_szamla_tipus)
values (116, 'SZ', 116, 'SZ-2018-00116', 1, 1, '2018-08-13', '2018-08-13', '2018-08-28', 'HUF', 1, 'Átutalás',
        'Első' || ascii_char(13) || ascii_char(10) || lpad('', 600, 'ő'), lpad('', 600, 'x'), lpad('', 600, 'é'),
        100, 127, 'C');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel)
values (1171, 'SZ', 116, 1, 'Tétel', 1, 'db', 100, 100, 27, 127, '27');

/* 117: amounts of half a cent: each addition rounds the running total to two decimals. */
insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido, devtipus,
                        mnb, fizmod, nosszeg, bosszeg, nav_szamla_tipus)
values (117, 'SZ', 117, 'SZ-2018-00117', 1, 1, '2018-08-14', '2018-08-14', '2018-08-14', 'HUF', 1, 'Átutalás',
        0.01, 0.0139, 'C');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount, grossamount, afajel)
values (1181, 'SZ', 117, 1, 'Fél fillér', 1, 'db', 0.005, 0.005, 0.0014, 0.0064, '27');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount, grossamount, afajel)
values (1182, 'SZ', 117, 2, 'Fél fillér', 1, 'db', 0.005, 0.005, 0.0014, 0.0064, '27');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount, grossamount, afajel)
values (1183, 'SZ', 117, 3, 'Fél fillér', 1, 'db', 0.005, 0.005, 0.0014, 0.0064, '27');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount, grossamount, afajel)
values (1184, 'SZ', 117, 4, 'Fél fillér vissza', -1, 'db', 0.005, -0.005, -0.0003, -0.0053, '5');

/* 118: no dates at all: day zero everywhere. */
insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, devtipus, mnb, fizmod, nosszeg, bosszeg,
                        nav_szamla_tipus)
values (118, 'SZ', 118, 'SZ-2018-00118', 1, 1, 'HUF', 1, 'Átutalás', 100, 127, 'C');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel)
values (1191, 'SZ', 118, 1, 'Tétel', 1, 'db', 100, 100, 27, 127, '27');

/* 119: an advance-payment pad: every line is an advance. */
insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido, devtipus,
                        mnb, fizmod, nosszeg, bosszeg, nav_szamla_tipus)
values (119, 'ESZ', 119, 'ESZ-2018-00119', 1, 1, '2018-08-15', '2018-08-15', '2018-08-15', 'HUF', 1, 'Átutalás',
        200, 254, 'C');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel)
values (1195, 'ESZ', 119, 1, 'Előleg', 1, 'db', 100, 100, 27, 127, '27');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel)
values (1196, 'ESZ', 119, 2, 'Előleg', 1, 'db', 100, 100, 27, 127, '27');

/* 122: no lines: an empty invoiceLines and a summary of the three totals. */
insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido, devtipus,
                        mnb, fizmod, nosszeg, bosszeg, nav_szamla_tipus)
values (122, 'K', 122, 'K-2018-00122', 1, 1, '2018-08-16', '2018-08-16', '2018-08-16', 'HUF', 1, 'Átutalás',
        0, 0, 'C');

/* 123: a customer identifier with a leading space counts as a tax number. */
insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido, devtipus,
                        mnb, fizmod, nosszeg, bosszeg, nav_szamla_tipus)
values (123, 'SZ', 123, 'SZ-2018-00123', 1, 6, '2018-08-17', '2018-08-17', '2018-08-17', 'HUF', 1, 'Átutalás',
        100, 127, 'C');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel)
values (1231, 'SZ', 123, 1, 'Tétel', 1, 'db', 100, 100, 27, 127, '27');

/* 124: a seller's community VAT number in lower case is written as stored. */
insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido, devtipus,
                        mnb, fizmod, nosszeg, bosszeg, nav_szamla_tipus)
values (124, 'SZ', 124, 'SZ-2018-00124', 4, 1, '2018-08-20', '2018-08-20', '2018-08-20', 'HUF', 1, 'Átutalás',
        100, 127, 'C');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel)
values (1241, 'SZ', 124, 1, 'Tétel', 1, 'db', 100, 100, 27, 127, '27');

commit;
