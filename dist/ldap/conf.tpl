# Directory server of the address book. Generated from ldap/conf.tpl at each
# start of the server: change the template, not this file.
include /etc/ldap/schema/core.schema
include /etc/ldap/schema/cosine.schema
include /etc/ldap/schema/nis.schema
include /etc/ldap/schema/inetorgperson.schema
include "%DIR%/addressbook.schema"
pidfile "%DIR%/slapd.pid"
argsfile "%DIR%/slapd.args"
modulepath /usr/lib/ldap
moduleload back_mdb
sizelimit 5000
database mdb
maxsize 1073741824
suffix "%BASEDN%"
rootdn "%ROOTDN%"
rootpw %ROOTPW%
directory "%DIR%/data"
index objectClass eq
index cn,mail eq,sub
index uid eq
%ACCESSLIST%
