// The module's help text as the plug-in shows it: GTK wraps text to its
// window by itself, so the hard line breaks of the module's text go, and
// GIMP's names of the two colours are given beside the module's own.
#pragma once

#include <string>

// `moduleText` with the lines of each paragraph joined by one blank (a
// blank line ends a paragraph), and after a paragraph that says the active
// colour is applied, a line that says which of GIMP's colours that is.
std::string ReflowedHelpText(const std::string& moduleText);

// The module's help text (its string table's), reflowed.
std::string PlugInHelpText();
