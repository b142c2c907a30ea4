#include "help_text.h"

#include <cstring>
#include <vector>

#include "interface/fxapi.h"
#include "resources/resource.h"

namespace {

// The module's name for the colour of its strokes, and what it is in GIMP.
constexpr char kActiveColourPhrase[] = "The active color is applied";
constexpr char kGimpColours[] =
    "In GIMP, the foreground colour draws the dark strokes and the background colour the light ones.";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The text between `begin` and `end` without blanks at either end.
std::string Trimmed(const std::string& text, size_t begin, size_t end) {
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Joins blanks: a run of them becomes one.
std::string OneBlankEach(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (IsBlank(c) && (out.empty() || out.back() == ' ')) continue;
        out += IsBlank(c) ? ' ' : c;
    }
    return out;
}

}  // namespace

std::string ReflowedHelpText(const std::string& moduleText) {
    // The paragraphs, each as its lines joined.
    std::vector<std::string> paragraphs;
    std::string paragraph;
    size_t start = 0;
    for (;;) {
        const size_t newline = moduleText.find('\n', start);
        const size_t end = newline == std::string::npos ? moduleText.size() : newline;
        const std::string line = Trimmed(moduleText, start, end);
        if (line.empty()) {
            if (!paragraph.empty()) paragraphs.push_back(paragraph);
            paragraph.clear();
        } else {
            paragraph += (paragraph.empty() ? "" : " ") + line;
        }
        if (newline == std::string::npos) break;
        start = newline + 1;
    }
    if (!paragraph.empty()) paragraphs.push_back(paragraph);

    std::string text;
    for (const std::string& p : paragraphs) {
        if (!text.empty()) text += "\n\n";
        const std::string joined = OneBlankEach(p);
        text += joined;
        if (joined.find(kActiveColourPhrase) != std::string::npos) text += std::string("\n") + kGimpColours;
    }
    return text;
}

std::string PlugInHelpText() {
    char text[4096];
    if (LoadStringA(nullptr, IDS_TITLE_HELP, text, sizeof text) <= 0) return {};
    return ReflowedHelpText(text);
}
