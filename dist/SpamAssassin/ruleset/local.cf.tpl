# Site rules of the spam checker. Generated from ruleset/local.cf.tpl.
required_score 5.0
report_safe 0
%WHITE_LIST_FROM%
%TRUSTED_NETWORKS%
