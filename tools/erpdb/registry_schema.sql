/* Sample registry database: one row per company database and business year. */
create table dbreg (
    cegid varchar(20) not null,
    datayear integer not null,
    dbpath varchar(255) not null,
    cegnev varchar(100),
    constraint pk_dbreg primary key (cegid, datayear)
);

commit;
