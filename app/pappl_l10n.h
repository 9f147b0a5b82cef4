// The words of the web interface: the app's strings, in every language
// PAPPL speaks, are the ones its pages look up first. PAPPL 1.3.1 merges
// every strings file into one catalogue per language, the first value for a
// key staying, and papplSystemCreate loads its own built-in catalogues
// before it returns the system: strings added later through
// papplSystemAddStringsData only fill the keys PAPPL has none for, so
// PAPPL's mistranslations and its words for the paper kinds and the print
// qualities would win over the app's. app/pappl_l10n.cpp replaces the
// private _papplLocLoadAll that papplSystemCreate calls for this (the
// declaration is in app/pappl_private.h), adding the app's strings first.
#pragma once

#include <pappl/pappl.h>

namespace vk208::app {

// Adds the app's strings of every language to SYSTEM as resources (IPP
// clients fetch them through printer-strings-uri) and to its catalogues.
void addAppStrings(pappl_system_t* system);

}  // namespace vk208::app
