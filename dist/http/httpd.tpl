# Webmail web server. Generated from http/httpd.tpl at each start.
ServerRoot "%SERVERROOT%"
DefaultRuntimeDir "%SERVERROOT%"
LoadModule mpm_prefork_module /usr/lib/apache2/modules/mod_mpm_prefork.so
LoadModule authz_core_module /usr/lib/apache2/modules/mod_authz_core.so
LoadModule authz_host_module /usr/lib/apache2/modules/mod_authz_host.so
LoadModule access_compat_module /usr/lib/apache2/modules/mod_access_compat.so
LoadModule dir_module /usr/lib/apache2/modules/mod_dir.so
LoadModule mime_module /usr/lib/apache2/modules/mod_mime.so
Listen %BINDADDR%:%BINDPORT%
ServerName %SERVERNAME%
ServerAdmin %ADMINMAIL%
Timeout %TIMEOUT%
User www-data
Group www-data
StartServers 2
MinSpareServers 1
MaxSpareServers 4
ErrorLog "%SYSTEMLOGFILE%"
LogFormat "%{%LOGFOMATSTRING%}t %h \"%r\" %>s %b" webmail
TypesConfig /etc/mime.types
DocumentRoot "%WEBMAILDIR%"
DirectoryIndex index.php index.html index.htm default.htm default.html
<Directory />
    Options None
    AllowOverride None
    Require all denied
</Directory>
<Directory "%WEBMAILDIR%">
    Options None
    AllowOverride None
    Require all granted
%ACCESSCONTROL%</Directory>
PidFile "%SERVERROOT%/httpd.pid"
CustomLog "%HTTPLOGFILE%" webmail
