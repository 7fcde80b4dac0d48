#pragma once

// The string table of the domain and domain-alias views.
void RegisterDomainStrings();
