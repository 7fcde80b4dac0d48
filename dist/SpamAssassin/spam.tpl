# The spam checker, one argument per line, run without a shell; the
# message file comes after the last line.
/usr/bin/spamassassin
--siteconfigpath
%PROGSPAMPATH%/ruleset
--local
--exit-code
