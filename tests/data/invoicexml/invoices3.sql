/* Invoices for the 3.0 invoice data table test, loaded onto an empty sample ERP database (UTF-8
   text). One invoice per VAT key and per partner kind, and one per reason to refuse. */

insert into a_ceg (id, cegnev1, cegnev2, cegadoszam, cegkadoszam, ceg_orszagkod, cegirszam, cegtelep, cegkoznev,
                   cegkozjel, ceghzszam, cegbankszla)
values (1, 'Kőrösi és Társa Kereskedelmi', 'Kft.', '12345676-2-41', 'HU12345676', 'HU', '1052', 'Budapest', 'Váci',
        'utca', '12.', '11773016-11111018-00000000');

/* Partners: 1 domestic tax number, 2 Hungarian community VAT number, 3 German VAT number, 4 Swiss
   id, 5 private person in Hungary, 6 company in the USA without an id, 7 member of a VAT group,
   8 Austrian VAT number in lower case, 9 tax number without dashes. */
insert into partner (id, nev1, nev2, adoszam, orszagkod, irszam, telep, koznev, kozjel, hzszam)
values (1, 'Árvíztűrő Tükörfúrógép', 'Zrt.', '12345678-2-41', 'HU', '9021', 'Győr', 'Árpád', 'út', '12.');
insert into partner (id, nev1, adoszam, orszagkod, irszam, telep, koznev, kozjel, hzszam)
values (2, 'Hajdúsági Sütőipari Kft.', 'HU10986754', 'HU', '4024', 'Debrecen', 'Piac', 'utca', '20.');
insert into partner (id, nev1, adoszam, orszagkod, irszam, cim1, cim2)
values (3, 'Müller Handels GmbH', 'DE123456789', 'DE', '80331', 'München', 'Leopoldstraße 12.');
insert into partner (id, nev1, adoszam, orszagkod, irszam, cim1, cim2)
values (4, 'Alpenblick AG', 'CHE-123.456.789 MWST', 'CH', '8001', 'Zürich', 'Bahnhofstrasse 1.');
insert into partner (id, nev1, orszagkod, irszam, cim1, cim2)
values (5, 'Szőke Ödön', 'HU', '7621', 'Pécs', 'Kossuth tér 1.');
insert into partner (id, nev1, orszagkod, irszam, cim1, cim2)
values (6, 'Lakeside Trading Inc.', 'US', '10001', 'New York', '5th Avenue 100.');
insert into partner (id, nev1, adoszam, csoport_azonosito, orszagkod, irszam, telep, koznev, kozjel, hzszam)
values (7, 'Tiszamenti Építő Kft.', '10986754-4-44', '17781774-5-44', 'HU', '6720', 'Szeged', 'Kárász', 'utca',
        '6.');
insert into partner (id, nev1, adoszam, orszagkod, irszam, cim1, cim2)
values (8, 'Donau Handel GmbH', ' atu12345678 ', 'AT', '1010', 'Wien', 'Graben 1.');
insert into partner (id, nev1, adoszam, orszagkod, irszam, telep, koznev, kozjel, hzszam)
values (9, 'Kötőjel Nélküli Kft.', '12345678241', 'HU', '9021', 'Győr', 'Árpád', 'út', '1.');

insert into sz_szlafej (id, szlatomb, sorszam, jelleg, azonosito, nav_bekuldve) values (1, 'SZ', 0, 'N', 'SZ', 1);

insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido,
                        devtipus, mnb, fizmod, nosszeg, bosszeg, nav_szamla_tipus)
values (301, 'SZ', 301, 'SZ-2024-00301', 1, 1, '2024-03-01', '2024-03-01', '2024-03-16', 'HUF', 1, 'Átutalás', 1000, 1270,
        'C');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel)
values (3011, 'SZ', 301, 1, 'Áru', 1, 'db', 1000, 1000, 270, 1270, '27');

insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido,
                        devtipus, mnb, fizmod, nosszeg, bosszeg, nav_szamla_tipus)
values (302, 'SZ', 302, 'SZ-2024-00302', 1, 1, '2024-03-01', '2024-03-01', '2024-03-16', 'HUF', 1, 'Átutalás', 1000, 1000,
        'C');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel)
values (3021, 'SZ', 302, 1, 'Áru', 1, 'db', 1000, 1000, 0, 1000, 'M');

insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido,
                        devtipus, mnb, fizmod, nosszeg, bosszeg, nav_szamla_tipus)
values (303, 'SZ', 303, 'SZ-2024-00303', 1, 3, '2024-03-01', '2024-03-01', '2024-03-16', 'EUR', 395.1234, 'Átutalás', 100, 100,
        'C');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel)
values (3031, 'SZ', 303, 1, 'Áru', 1, 'db', 100, 100, 0, 100, 'EM');

insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido,
                        devtipus, mnb, fizmod, nosszeg, bosszeg, nav_szamla_tipus)
values (304, 'SZ', 304, 'SZ-2024-00304', 1, 6, '2024-03-01', '2024-03-01', '2024-03-16', 'HUF', 1, 'Átutalás', 1000, 1000,
        'C');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel)
values (3041, 'SZ', 304, 1, 'Áru', 1, 'db', 1000, 1000, 0, 1000, 'AHK');

insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido,
                        devtipus, mnb, fizmod, nosszeg, bosszeg, nav_szamla_tipus)
values (305, 'SZ', 305, 'SZ-2024-00305', 1, 1, '2024-03-01', '2024-03-01', '2024-03-16', 'HUF', 1, 'Átutalás', 1000, 1000,
        'C');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel)
values (3051, 'SZ', 305, 1, 'Áru', 1, 'db', 1000, 1000, 0, 1000, 'FA');

insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido,
                        devtipus, mnb, fizmod, nosszeg, bosszeg, nav_szamla_tipus)
values (306, 'SZ', 306, 'SZ-2024-00306', 1, 2, '2024-03-01', '2024-03-01', '2024-03-16', 'HUF', 1, 'Átutalás', 1000, 1270,
        'C');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel)
values (3061, 'SZ', 306, 1, 'Áru', 1, 'db', 1000, 1000, 270, 1270, '27');

insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido,
                        devtipus, mnb, fizmod, nosszeg, bosszeg, nav_szamla_tipus)
values (307, 'SZ', 307, 'SZ-2024-00307', 1, 4, '2024-03-01', '2024-03-01', '2024-03-16', 'HUF', 1, 'Átutalás', 1000, 1050,
        'C');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel)
values (3071, 'SZ', 307, 1, 'Áru', 1, 'db', 1000, 1000, 50, 1050, '5');

insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido,
                        devtipus, mnb, fizmod, nosszeg, bosszeg, nav_szamla_tipus)
values (308, 'SZ', 308, 'SZ-2024-00308', 1, 5, '2024-03-01', '2024-03-01', '2024-03-16', 'HUF', 1, 'Átutalás', 1000, 1270,
        'C');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel)
values (3081, 'SZ', 308, 1, 'Áru', 1, 'db', 1000, 1000, 270, 1270, '27');

insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido,
                        devtipus, mnb, fizmod, nosszeg, bosszeg, nav_szamla_tipus)
values (309, 'SZ', 309, 'SZ-2024-00309', 1, 7, '2024-03-01', '2024-03-01', '2024-03-16', 'HUF', 1, 'Átutalás', 1000, 1180,
        'C');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel)
values (3091, 'SZ', 309, 1, 'Áru', 1, 'db', 1000, 1000, 180, 1180, '18');

insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido,
                        devtipus, mnb, fizmod, nosszeg, bosszeg, nav_szamla_tipus)
values (310, 'SZ', 310, 'SZ-2024-00310', 1, 1, '2024-03-01', '2024-03-01', '2024-03-16', 'HUF', 1, 'Átutalás', 1000, 1000,
        'C');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel)
values (3101, 'SZ', 310, 1, 'Áru', 1, 'db', 1000, 1000, 0, 1000, '0');

insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido,
                        devtipus, mnb, fizmod, nosszeg, bosszeg, nav_szamla_tipus)
values (311, 'SZ', 311, 'SZ-2024-00311', 1, 1, '2024-03-01', '2024-03-01', '2024-03-16', 'HUF', 1, 'Átutalás', 1000, 1150,
        'C');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel)
values (3111, 'SZ', 311, 1, 'Áru', 1, 'db', 1000, 1000, 150, 1150, '15');

insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido,
                        devtipus, mnb, fizmod, nosszeg, bosszeg, nav_szamla_tipus)
values (312, 'SZ', 312, 'SZ-2024-00312', 1, 1, '2024-03-01', '2024-03-01', '2024-03-16', 'HUF', 1, 'Átutalás', 1000, 1200,
        'C');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel)
values (3121, 'SZ', 312, 1, 'Áru', 1, 'db', 1000, 1000, 200, 1200, '20');

insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido,
                        devtipus, mnb, fizmod, nosszeg, bosszeg, nav_szamla_tipus)
values (313, 'SZ', 313, 'SZ-2012-00313', 1, 1, '2012-06-01', '2012-06-01', '2012-06-16', 'HUF', 1, 'Átutalás', 1000, 1250,
        'C');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel)
values (3131, 'SZ', 313, 1, 'Áru', 1, 'db', 1000, 1000, 250, 1250, '25');

insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido,
                        devtipus, mnb, fizmod, nosszeg, bosszeg, nav_szamla_tipus)
values (314, 'SZ', 314, 'SZ-2024-00314', 1, 3, '2024-03-01', '2024-03-01', '2024-03-16', 'EUR', 1, 'Átutalás', 100, 100,
        'C');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel)
values (3141, 'SZ', 314, 1, 'Áru', 1, 'db', 100, 100, 0, 100, 'EM');

insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido,
                        devtipus, mnb, fizmod, nosszeg, bosszeg, nav_szamla_tipus)
values (315, 'SZ', 315, 'SZ-2024-00315', 1, 1, '2024-03-01', '2024-03-01', '2024-03-16', 'HUF', 1, 'Átutalás', 1000, 1000,
        'C');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel)
values (3151, 'SZ', 315, 1, 'Áru', 1, 'db', 1000, 1000, 0, 1000, 'X');

insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido,
                        devtipus, mnb, fizmod, nosszeg, bosszeg, nav_szamla_tipus)
values (316, 'SZ', 316, 'SZ-2024-00316', 1, 1, '2024-03-01', '2024-03-01', null, 'HUF', 1, 'Átutalás', 1000, 1120,
        'C');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel)
values (3161, 'SZ', 316, 1, 'Áru', 1, 'db', 1000, 1000, 120, 1120, '12');

insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido,
                        devtipus, mnb, fizmod, nosszeg, bosszeg, nav_szamla_tipus)
values (317, 'SZ', 317, 'SZ-2024-00317', 1, 8, '2024-03-01', '2024-03-01', '2024-03-16', 'EUR', 395.1234, 'Átutalás', 100, 100,
        'C');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel)
values (3171, 'SZ', 317, 1, 'Áru', 1, 'db', 100, 100, 0, 100, 'em');

insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido,
                        devtipus, mnb, fizmod, nosszeg, bosszeg, nav_szamla_tipus)
values (318, 'SZ', 318, 'SZ-2024-00318', 1, 5, '2024-03-01', '2024-03-01', '2024-03-16', 'HUF', 1, 'Átutalás', 1000,
        1000, 'C');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel)
values (3181, 'SZ', 318, 1, 'Áru', 1, 'db', 1000, 1000, 0, 1000, 'FA');

insert into sz_szlafej (id, szlatomb, sorszam, azonosito, ceg_id, partner_id, szladatum, teljdatum, hatarido,
                        devtipus, mnb, fizmod, nosszeg, bosszeg, nav_szamla_tipus)
values (319, 'SZ', 319, 'SZ-2024-00319', 1, 9, '2024-03-01', '2024-03-01', '2024-03-16', 'HUF', 1, 'Átutalás', 1000,
        1270, 'C');
insert into sz_szlatetel (id, szlatomb, szamla, sorrend, megnev, menny1, megyseg, egysegar, netamount, vatamount,
                          grossamount, afajel)
values (3191, 'SZ', 319, 1, 'Áru', 1, 'db', 1000, 1000, 270, 1270, '27');
