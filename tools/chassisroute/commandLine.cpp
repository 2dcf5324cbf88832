// commandLine.cpp - reading the command line and scripts. Numbers are checked only for being
// 32-bit integers: whether a route is valid is the library's to answer.
#include "commandLine.h"

#include "shellCut.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace nChassisRoute {

namespace {

// Turns the words of an invocation or the text of a script into tCommand values, and route
// notation into numbers and back. parseArguments takes --chassis, --sim and the closing "--" out
// of argv, while parseScript cuts its text into lines and parseScriptLine deals with comments,
// "try" and echo. Both paths meet in parseCommandWords, which finds the command in commandTable,
// applies its options and checks its positional words, through parseRoute for set and clear.
// versionRequest scans argv on its own, guided by optionTable. Nothing is carried out here: a
// failure comes back as a result value with the reason in *error.
const tCommandInfo commandTable[] = {
    // name, kind, library, simulation, one chassis of the simulation, script, command line,
    // service only (reserve and release of the command line are serviceMode.cpp's)
    {"set", tCommandKind::set, true, false, false, true, true, false},
    {"clear", tCommandKind::clear, true, false, false, true, true, false},
    {"clear-all", tCommandKind::clearAll, true, false, false, true, true, false},
    {"resume", tCommandKind::resume, true, false, false, true, true, false},
    {"show", tCommandKind::show, false, true, true, true, true, false},
    {"log", tCommandKind::log, false, true, false, true, true, false},
    {"power-cycle", tCommandKind::powerCycle, false, true, true, true, true, false},
    {"echo", tCommandKind::echo, false, false, false, true, false, false},
    {"reserve", tCommandKind::reserve, true, false, false, true, false, true},
    {"release", tCommandKind::release, true, false, false, true, false, true},
    {"run", tCommandKind::run, false, false, false, false, true, false},
    {"codes", tCommandKind::codes, false, false, false, false, true, false},
    {"help", tCommandKind::help, false, false, false, false, true, false},
};

// Every option of the command line, for telling a misplaced option from an unknown one and for
// suggestions. The global ones are read here and in serviceMode.cpp, the others by their
// commands; inScript: allowed on a script's line.
struct tOptionName {
    const char* name;
    bool takesValue; // the next word is its value, unless written as --option=VALUE
    bool global;     // may stand anywhere before "--", also beside --version
    bool inScript;
};

// versionRequest relies on the global and takesValue columns to step over an option and its value.
// A global option that takes a value but is missing here would have that value counted as a
// command beside --version. The wording of errors also depends on a row being present: a listed
// option is reported as misplaced, an unlisted one as unknown.
const tOptionName optionTable[] = {
    {"--chassis", true, true, false},   {"--sim", true, true, false},
    {"--service", true, true, false},   {"--client", true, true, false},
    {"--direct", false, true, false},   {"--force", false, true, false},
    {"--lease", true, true, false},     {"--lease-id", true, true, false},
    {"--help", false, false, false},    {"-h", false, false, false},
    {"--version", false, false, false}, {"-V", false, false, false},
    {"--mode", true, false, true},      {"--clear", false, false, true},
    {"--json", false, false, false},    {"--atomic", false, false, false},
    {"--lines", true, false, false},    {"--reserve", false, false, false},
};

// The commands only the service knows, as serviceMode.cpp runs them: named in suggestions.
const char* const serviceCommandNames[] = {"routes", "reserve",  "release", "watch", "reload",
                                           "web",    "allocate", "free",    "lease"};

// A script's word before its command.
constexpr char tryWord[] = "try";

// Suggestions reach at most this many edits from what was written.
constexpr size_t suggestionDistance = 2;

// Matches the whole name, so callers cut a "=VALUE" off first. The pointer leads into the static
// table and stays valid.
const tOptionName* findOption(const std::string& name)
{
    for (const tOptionName& option : optionTable)
        if (name == option.name)
            return &option;
    return nullptr;
}

bool isVersionOption(const std::string& name) { return name == "--version" || name == "-V"; }

// Levenshtein distance with two neighbours swapped as one edit (the commonest slip:
// --clinet), or more than limit once it surely exceeds it (a long word costs nothing this way).
size_t editDistance(const std::string& from, const std::string& to, size_t limit)
{
    const size_t longer = std::max(from.size(), to.size());
    // Each edit changes the length by at most one, so the difference in length is a lower bound on
    // the distance.
    if (longer - std::min(from.size(), to.size()) > limit)
        return limit + 1;
    std::vector<size_t> beforePrevious(to.size() + 1);
    std::vector<size_t> previous(to.size() + 1);
    std::vector<size_t> current(to.size() + 1);
    // Row 0: turning an empty prefix into the first j characters takes j insertions.
    for (size_t j = 0; j <= to.size(); ++j)
        previous[j] = j;
    for (size_t i = 1; i <= from.size(); ++i) {
        current[0] = i;
        for (size_t j = 1; j <= to.size(); ++j) {
            const size_t substitution = previous[j - 1] + (from[i - 1] == to[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
            // A swap costs one edit on top of the row two back. For "--clinet" and "--client" the
            // crossed "ne" and "en" match here and give 1, where two substitutions would give 2.
            if (i > 1 && j > 1 && from[i - 1] == to[j - 2] && from[i - 2] == to[j - 1])
                current[j] = std::min(current[j], beforePrevious[j - 2] + 1);
        }
        // The order of the swaps matters: the first moves row i-1 into beforePrevious, the second
        // moves the finished row i into previous. The oldest row ends up in current, where the
        // next pass overwrites it.
        std::swap(beforePrevious, previous);
        std::swap(previous, current);
    }
    // After the last swap the finished row is in previous, not in current. With an empty from the
    // loop never ran and this is row 0, the length of to.
    return previous[to.size()];
}

// Collects the names a mistyped word may have meant.
class cSuggestion {
public:
    explicit cSuggestion(std::string written) : written(std::move(written)) {}

    // Keeps the nearest name so far and whether it stands alone at its distance. A tie clears
    // unique and a strictly nearer name sets it again, so the order of the calls does not change
    // the outcome. "-x" is one edit from both "-h" and "-V", and so gets no suggestion on the
    // command line. The comparison with nearest lets the same name come twice, as "reserve" does
    // for help topics from two tables, without tying with itself.
    void consider(const std::string& name)
    {
        const size_t distance = editDistance(written, name, suggestionDistance);
        // The word itself is no suggestion: it is known, only not allowed where it stands.
        if (distance == 0 || distance > best || name == nearest)
            return;
        unique = distance < best;
        if (unique)
            nearest = name;
        best = distance;
    }

    // "; did you mean 'NAME'?" when exactly one name is nearest, else nothing.
    std::string text() const
    {
        return unique ? "; did you mean '" + nearest + "'?" : std::string();
    }

private:
    std::string written;
    std::string nearest;
    // Starts one past the limit. A name that is too far away yields this same value, which counts
    // as a tie and leaves unique false, so it can never be suggested.
    size_t best = suggestionDistance + 1;
    bool unique = false;
};

// The commands allowed where the word was written: on the command line also the service's,
// in a script also "try"; topics: the commands that help knows.
enum class tWhere { commandLine, script, helpTopic };

// The service's names are added separately because commandTable marks reserve and release as not
// for the command line, and does not hold the others at all.
void considerCommands(tWhere where, cSuggestion* suggestion)
{
    for (const tCommandInfo& info : commandTable)
        if (where == tWhere::helpTopic ||
            (where == tWhere::script ? info.inScript : info.onCommandLine))
            suggestion->consider(info.name);
    if (where != tWhere::script)
        for (const char* name : serviceCommandNames)
            suggestion->consider(name);
    if (where == tWhere::script)
        suggestion->consider(tryWord);
}

std::string unknownCommand(const std::string& word, tWhere where)
{
    cSuggestion suggestion(word);
    considerCommands(where, &suggestion);
    return "unknown command '" + word + "'" + suggestion.text();
}

// An option is near an option or a command written with dashes ("--show").
std::string unknownOption(const std::string& option, bool inScript)
{
    cSuggestion suggestion(option);
    for (const tOptionName& known : optionTable)
        if (!inScript || known.inScript)
            suggestion.consider(known.name);
    considerCommands(inScript ? tWhere::script : tWhere::commandLine, &suggestion);
    return "unknown option '" + option + "'" + suggestion.text();
}

constexpr char routeForm[] = "write a route as SEGMENT:LINE>SEGMENT[:LINE], e.g. 1:5>2:5";

bool isDecimal(const std::string& text)
{
    // A sign alone leaves start equal to the size, as empty text does, and both are refused below.
    size_t start = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (start == text.size())
        return false;
    for (size_t i = start; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

// Why text is no 32-bit integer.
std::string notInt32(const std::string& text)
{
    return isDecimal(text) ? "outside the 32-bit integers" : "not a number";
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isHelpOption(const std::string& word) { return word == "--help" || word == "-h"; }

// "-" is standard input and "-1:5" a route; any other word starting with a dash is an option.
bool looksLikeOption(const std::string& word)
{
    // "--" itself passes this test, so parseCommandWords has to deal with it before it looks for
    // option names.
    return word.size() > 1 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9');
}

bool parseNumber(const std::string& number, const std::string& route, int32_t* value,
                 std::string* error)
{
    if (parseInt32(number, value))
        return true;
    *error = "'" + number + "' in the route '" + route + "' is " + notInt32(number);
    return false;
}

// "SEGMENT:LINE", or "SEGMENT" alone where the line may be left out.
bool parseEndpoint(const std::string& text, const std::string& route, bool lineOptional,
                   int32_t* segment, int32_t* line, bool* hasLine, std::string* error)
{
    // Only the first colon divides, so "1:5:6" fails on the line "5:6", and "1:" on an empty
    // number.
    const size_t colon = text.find(':');
    *hasLine = colon != std::string::npos;
    if (text.empty() || (!*hasLine && !lineOptional)) {
        *error = "'" + route + "' is not a route: " + routeForm;
        return false;
    }
    if (!parseNumber(text.substr(0, colon), route, segment, error))
        return false;
    // Without a colon *line is left untouched and *hasLine is false; parseRoute then fills in the
    // line of the source.
    return !*hasLine || parseNumber(text.substr(colon + 1), route, line, error);
}

// The commands whose output is data, which --json gives as one JSON document (run with
// --atomic: the answer of its one change).
bool printsData(tCommandKind kind)
{
    return kind == tCommandKind::codes || kind == tCommandKind::show || kind == tCommandKind::log ||
           kind == tCommandKind::run;
}

// Both halves must be integers. *segment may already be written when the line turns out bad, so
// the values count only after true.
bool parseSegmentLine(const std::string& text, int32_t* segment, int32_t* line)
{
    const size_t colon = text.find(':');
    return colon != std::string::npos && parseInt32(text.substr(0, colon), segment) &&
           parseInt32(text.substr(colon + 1), line);
}

// A bare "1:5" beside a new file "2:5": a shell took the route's '>' for a redirection.
void explainShellCut(const std::string& word, std::string* error)
{
    const size_t colon = word.find(':');
    int32_t number = 0;
    if (colon == std::string::npos || !parseInt32(word.substr(0, colon), &number) ||
        !parseInt32(word.substr(colon + 1), &number))
        return;
    const std::string file = newFileNamedLikeARouteEnd();
    if (file.empty())
        return;
    *error = "'" + word + "' is half a route: the shell took its '>' for a redirection and sent " +
             "the output into a new file '" + file + "' here; quote the route, as in '" + word +
             ">" + file + "'";
}

// Options and positional words of one command; global options are gone already. Words from
// firstOperand on come after a "--" and are never options.
bool parseCommandWords(const std::vector<std::string>& words, size_t firstOperand, bool inScript,
                       tCommand* command, std::string* error)
{
    const tCommandInfo* info = findCommand(words[0]);
    if (info == nullptr) {
        const std::string option = words[0].substr(0, words[0].find('='));
        // Chooses the most helpful reason for a bad first word. A word after "--" or without a
        // dash is a mistyped command; a dashed one is an unknown option, one that scripts may not
        // use, or a known one written too early, as in "--mode 1 set".
        if (firstOperand == 0 || !looksLikeOption(words[0]))
            *error = unknownCommand(words[0], inScript ? tWhere::script : tWhere::commandLine);
        else if (const tOptionName* known = findOption(option); known == nullptr)
            *error = unknownOption(option, inScript);
        else if (inScript && !known->inScript && option != "--json")
            *error = option + " belongs on the command line, not in a script";
        else
            *error = option + " is an option of a command: write it after the command";
        return false;
    }
    if (inScript && !info->inScript) {
        *error = "'" + words[0] + "' cannot be used in a script";
        return false;
    }
    if (!inScript && !info->onCommandLine) {
        *error = "'" + words[0] + "' works only in a script";
        return false;
    }
    command->kind = info->kind;
    const std::string& name = words[0];
    std::vector<std::string> positional;
    bool optionsEnd = false;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        // The index test covers words that parseArguments found after "--", the flag a "--" met in
        // this loop. Either way a word such as "-x" is then positional.
        if (optionsEnd || i >= firstOperand || !looksLikeOption(word)) {
            positional.push_back(word);
            continue;
        }
        // Reached by script lines: parseArguments has already removed the "--" of a command line,
        // and words after it count as operands above.
        if (word == "--") {
            optionsEnd = true;
            continue;
        }
        // The loop goes on after a help option, so a wrong option further along is still an error.
        if (isHelpOption(word) && !inScript) {
            command->wantsHelp = true;
            continue;
        }
        const size_t equals = word.find('=');
        const std::string option = word.substr(0, equals);
        // Accepts "--mode=1" and "--mode 1". The second form takes the next word whatever it looks
        // like, so "--mode --help" fails as a bad number. "--mode=" gives an empty value, which is
        // refused the same way. The size of the number is not checked: 7 passes here.
        if (option == "--mode" && command->kind == tCommandKind::set) {
            std::string value;
            if (equals != std::string::npos)
                value = word.substr(equals + 1);
            else if (i + 1 < words.size())
                value = words[++i];
            else {
                *error = "--mode needs a value, 0 or 1";
                return false;
            }
            if (!parseInt32(value, &command->mode)) {
                *error = "'" + value + "' given to --mode is " + notInt32(value);
                return false;
            }
            continue;
        }
        // Compares the whole word, not the part before "=", so "--clear=1" is no match and ends in
        // the error below. --atomic and --json work alike.
        if (word == "--clear" && command->kind == tCommandKind::log) {
            command->clearLog = true;
            continue;
        }
        if (word == "--atomic" && command->kind == tCommandKind::run) {
            command->atomic = true;
            continue;
        }
        if (word == "--json" && printsData(command->kind)) {
            if (inScript) {
                *error = "--json prints one document for the whole invocation: use it on the "
                         "command line, not in a script";
                return false;
            }
            command->json = true;
            continue;
        }
        // These get a reason of their own because they are valid for the program as a whole. On
        // the command line --chassis and --sim do not come this far before a "--", as
        // parseArguments has taken them out.
        if (inScript && (option == "--chassis" || option == "--sim" || isHelpOption(word))) {
            *error = option + " belongs on the command line, not in a script";
            return false;
        }
        *error = findOption(option) != nullptr
                     ? std::string("'").append(name).append("' has no option ").append(option)
                     : unknownOption(option, inScript);
        return false;
    }
    // Must come before the checks of positional words, so that "set --help" works without a route.
    if (command->wantsHelp)
        return true;
    switch (command->kind) {
    case tCommandKind::set:
    case tCommandKind::clear:
        if (parseRoute(positional, &command->route, error))
            return true;
        // An unquoted 1:5>2:5 reaches the program as the single word "1:5". Script lines pass
        // through no shell, so they are left out.
        if (!inScript && positional.size() == 1)
            explainShellCut(positional[0], error);
        return false;
    case tCommandKind::reserve:
    case tCommandKind::release:
        if (positional.size() != 1 ||
            !parseSegmentLine(positional[0], &command->segment, &command->line)) {
            *error = "'" + name + "' takes SEGMENT:LINE, such as 2:5" +
                     (positional.empty() ? std::string() : ", not " + positional[0]);
            return false;
        }
        return true;
    case tCommandKind::run:
        if (positional.size() != 1) {
            *error = "'run' takes one script file, or - for standard input";
            return false;
        }
        // Checked after the loop because --atomic may follow --json.
        if (command->json && !command->atomic) {
            *error = "--json with run needs --atomic: a script prints more than one thing, its "
                     "one change one answer";
            return false;
        }
        command->text = positional[0];
        return true;
    case tCommandKind::help:
        if (positional.size() > 1) {
            *error = "'help' takes at most one command name";
            return false;
        }
        if (positional.size() == 1 && findCommand(positional[0]) == nullptr) {
            *error = unknownCommand(positional[0], tWhere::helpTopic);
            return false;
        }
        command->text = positional.empty() ? std::string() : positional[0];
        return true;
    // The remaining commands take options at most. echo does not come here: parseScriptLine
    // finishes it before splitting words, and the table bars it from the command line.
    default:
        if (!positional.empty()) {
            *error = "'" + name + "' takes no arguments, not '" + positional[0] + "'";
            return false;
        }
        return true;
    }
}

// A "#" starts a comment only at the beginning of a word: "resume # note" gives one word, while
// "1:5#x" stays whole. Blanks are spaces and tabs, and there is no quoting.
std::vector<std::string> splitWords(const std::string& text)
{
    std::vector<std::string> words;
    size_t at = 0;
    for (;;) {
        while (at < text.size() && isBlank(text[at]))
            ++at;
        if (at == text.size() || text[at] == '#')
            return words;
        const size_t start = at;
        while (at < text.size() && !isBlank(text[at]))
            ++at;
        words.push_back(text.substr(start, at - start));
    }
}

std::string trimmed(const std::string& text)
{
    size_t start = 0;
    size_t end = text.size();
    while (start < end && isBlank(text[start]))
        ++start;
    while (end > start && isBlank(text[end - 1]))
        --end;
    return text.substr(start, end - start);
}

// The first word of text and the rest after it, blanks trimmed.
std::string firstWord(const std::string& text, std::string* rest)
{
    size_t end = 0;
    while (end < text.size() && !isBlank(text[end]))
        ++end;
    *rest = trimmed(text.substr(end));
    return text.substr(0, end);
}

// *isCommand false with a true result means a blank or comment line, which the caller skips. "try"
// is taken off once: a second one goes to parseCommandWords and is refused as an unknown command.
bool parseScriptLine(const std::string& line, tCommand* command, bool* isCommand,
                     std::string* error)
{
    std::string rest = trimmed(line);
    *isCommand = !rest.empty() && rest[0] != '#';
    if (!*isCommand)
        return true;
    std::string afterWord;
    if (firstWord(rest, &afterWord) == "try") {
        command->tolerated = true;
        rest = afterWord;
        if (rest.empty() || rest[0] == '#') {
            *error = "'try' needs a command after it";
            return false;
        }
    }
    // echo prints the rest of its line as it is, '#' included.
    if (firstWord(rest, &afterWord) == "echo") {
        command->kind = tCommandKind::echo;
        command->text = afterWord;
        command->written = rest;
        return true;
    }
    // At least one word results, as parseCommandWords requires: rest is trimmed, not empty and
    // does not start with "#".
    const std::vector<std::string> words = splitWords(rest);
    // Rebuilt from the words, so runs of blanks shrink to one and the comment is gone: "try  set
    // 1:5>2:5 # x" becomes "try set 1:5>2:5".
    std::string written = command->tolerated ? "try" : "";
    for (const std::string& word : words)
        written += (written.empty() ? "" : " ") + word;
    command->written = written;
    // Passing words.size() says that no word is an operand in advance; a "--" in the line is found
    // by the loop there.
    return parseCommandWords(words, words.size(), true, command, error);
}

} // namespace

const tCommandInfo& commandInfo(tCommandKind kind)
{
    for (const tCommandInfo& info : commandTable)
        if (info.kind == kind)
            return info;
    // Each tCommandKind has a row, so this is reached only by a kind added to the enum without
    // one. It would then pass for the first row, set.
    return commandTable[0];
}

const tCommandInfo* findCommand(const std::string& name)
{
    for (const tCommandInfo& info : commandTable)
        if (name == info.name)
            return &info;
    return nullptr;
}

// *value is written only on success, so a caller's default survives a failure.
bool parseInt32(const std::string& text, int32_t* value)
{
    // Needed before strtoll, which would skip leading blanks and stop quietly at the first
    // character that is no digit, reading "5x" as 5.
    if (!isDecimal(text))
        return false;
    // strtoll sets errno on overflow but does not reset it, so an older ERANGE would otherwise
    // refuse a good number.
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), nullptr, 10);
    // 2147483648 fits long long and is caught by the comparison; a number of thirty digits
    // overflows that too and is caught by ERANGE.
    if (errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX)
        return false;
    *value = static_cast<int32_t>(parsed);
    return true;
}

// Splits the words into source and destination first, then reads each side. The result is built in
// a local and copied at the end, so *route keeps its old value on failure. "1:5> 2:5" matches none
// of the three forms: with two words, neither may hold a ">".
bool parseRoute(const std::vector<std::string>& words, tRouteText* route, std::string* error)
{
    std::string source;
    std::string destination;
    std::string whole;
    for (const std::string& word : words)
        whole += (whole.empty() ? "" : " ") + word;
    if (words.size() == 1 && words[0].find('>') != std::string::npos) {
        const size_t arrow = words[0].find('>');
        source = words[0].substr(0, arrow);
        destination = words[0].substr(arrow + 1);
    } else if (words.size() == 2 && whole.find('>') == std::string::npos) {
        source = words[0];
        destination = words[1];
    } else if (words.size() == 3 && words[1] == ">") {
        source = words[0];
        destination = words[2];
    } else {
        *error = words.empty() ? std::string("the route is missing: ") + routeForm
                               : "'" + whole + "' is not a route: " + routeForm;
        return false;
    }
    // The split was made at the first ">", so a second one, as in "1:5>2>3", is still in the
    // destination.
    if (destination.find('>') != std::string::npos) {
        *error = "'" + whole + "' is not a route: " + routeForm;
        return false;
    }
    tRouteText parsed;
    bool hasLine = false;
    if (!parseEndpoint(source, whole, false, &parsed.sourceSegment, &parsed.sourceLine, &hasLine,
                       error))
        return false;
    // A comma means a list of segments. "2:5>1,3" stores destinations 1 and 3 in the order
    // written, destinationSegment 3, the last of them, and destinationLine 5, taken from the
    // source.
    if (destination.find(',') != std::string::npos) {
        if (!parseDestinations(destination, whole, &parsed.destinations, error))
            return false;
        parsed.destinationSegment = parsed.destinations.back();
        parsed.destinationLine = parsed.sourceLine;
        *route = parsed;
        return true;
    }
    if (!parseEndpoint(destination, whole, true, &parsed.destinationSegment,
                       &parsed.destinationLine, &hasLine, error))
        return false;
    if (!hasLine) {
        parsed.destinationLine = parsed.sourceLine;
        parsed.destinations = {parsed.destinationSegment};
    }
    *route = parsed;
    return true;
}

bool parseDestinations(const std::string& text, const std::string& whole,
                       std::vector<int32_t>* destinations, std::string* error)
{
    std::vector<int32_t> parsed;
    // Runs once per item, the last one being that without a comma after it. An empty item is an
    // error, so "1,", ",1" and "" are all refused.
    for (size_t start = 0;;) {
        const size_t comma = text.find(',', start);
        // Without a comma the length is huge and substr clips it to the end of the text.
        const std::string item = text.substr(start, comma - start);
        if (item.empty() || item.find(':') != std::string::npos) {
            *error = "'" + whole + "' is not a route: " +
                     (item.empty() ? std::string(routeForm)
                                   : "a list of destinations names segments alone, as in 2:5>1,3");
            return false;
        }
        int32_t segment = 0;
        if (!parseNumber(item, whole, &segment, error))
            return false;
        // Compares numbers, not spellings, so "1,+1" counts as a repeat.
        if (std::find(parsed.begin(), parsed.end(), segment) != parsed.end()) {
            *error = "'" + whole + "' names segment ";
            error->append(item).append(" twice");
            return false;
        }
        parsed.push_back(segment);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // Counted after the loop so that the message can name the full number: "1,2,3" is reported as
    // 3 destinations.
    if (parsed.size() > 2) {
        *error = "'" + whole + "' names " + std::to_string(parsed.size()) +
                 " destinations: a route drives one or two segments";
        return false;
    }
    *destinations = std::move(parsed);
    return true;
}

bool isComposite(const tRouteText& route)
{
    if (route.destinations.size() > 1)
        return true;
    // Widened to 64 bits because the segments may be any 32-bit integers and their difference may
    // not fit. 1:5>3 gives -2 and is composite, 1:5>2 gives -1 and is not. 1:5>3:5 is not either,
    // since its destinations are empty.
    const int64_t distance = int64_t{route.sourceSegment} - route.destinationSegment;
    return route.destinations.size() == 1 && (distance == 2 || distance == -2);
}

// The text follows the meaning rather than the spelling: "1:5>2" comes out as "1:5>2:5". From
// segment 1 the list 2,3 in either order shortens to "1:5>3", and from segment 3 the list 1,2 to
// "3:5>1". "2:5>1,3" keeps its list in the order given.
std::string routeText(const tRouteText& route)
{
    const std::string source =
        std::to_string(route.sourceSegment) + ':' + std::to_string(route.sourceLine) + '>';
    if (!isComposite(route))
        return source + std::to_string(route.destinationSegment) + ':' +
               std::to_string(route.destinationLine);
    // 1:5>2,3 is the route across both bridges, 1:5>3, as the service names it.
    const std::vector<int32_t>& to = route.destinations;
    const int32_t far = 4 - route.sourceSegment;
    if ((route.sourceSegment == 1 || route.sourceSegment == 3) && to.size() == 2 &&
        std::find(to.begin(), to.end(), 2) != to.end() &&
        std::find(to.begin(), to.end(), far) != to.end())
        return source + std::to_string(far);
    std::string list;
    for (const int32_t segment : route.destinations)
        list += (list.empty() ? "" : ",") + std::to_string(segment);
    return source + list;
}

// Goes through all the words before deciding, since the version option may stand before or after
// the word that conflicts with it. Other mistakes in argv are not reported here: without a version
// option the result is none and *error is untouched.
tVersionRequest versionRequest(const std::vector<std::string>& argv, std::string* error)
{
    std::string asked;   // the version option as written
    std::string another; // the first word that may not stand beside it
    for (size_t i = 1; i < argv.size(); ++i) {
        const std::string& word = argv[i];
        if (word == "--") {
            if (another.empty() && i + 1 < argv.size())
                another = argv[i + 1]; // a command or an argument, never an option
            break;
        }
        const size_t equals = word.find('=');
        const tOptionName* option = findOption(word.substr(0, equals));
        if (option != nullptr && isVersionOption(option->name)) {
            if (equals != std::string::npos) {
                *error = std::string(option->name) + " takes no value";
                return tVersionRequest::usageError;
            }
            // A second version option counts as the conflicting word, so "--version -V" is a usage
            // error.
            if (asked.empty())
                asked = word;
            else if (another.empty())
                another = word;
            continue;
        }
        if (option != nullptr && option->global) {
            // Steps over the value, so in "--sim --version" the second word is a path and not a
            // request. If the value is missing, the index passes the end and the loop stops.
            if (option->takesValue && equals == std::string::npos)
                ++i;
            continue;
        }
        if (another.empty())
            another = word;
    }
    if (asked.empty())
        return tVersionRequest::none;
    if (another.empty())
        return tVersionRequest::print;
    *error = asked + " takes no command or argument, not '" + another + "'";
    return tVersionRequest::usageError;
}

bool parseArguments(int argc, const char* const* argv, tInvocation* invocation, std::string* error)
{
    std::vector<std::string> words;
    size_t firstOperand = SIZE_MAX; // the first word after "--", which ends the options
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") {
            // An index into words, not into argv: "--sim x set -- -y" gives the words "set" and
            // "-y" with firstOperand 1.
            firstOperand = words.size();
            for (++i; i < argc; ++i)
                words.push_back(argv[i]);
            break;
        }
        const size_t equals = word.find('=');
        const std::string option = word.substr(0, equals);
        // The other global options are not taken out here; one that is still in argv reaches
        // parseCommandWords and is refused there.
        if (option != "--chassis" && option != "--sim") {
            words.push_back(word);
            continue;
        }
        std::string value;
        if (equals != std::string::npos)
            value = word.substr(equals + 1);
        else if (i + 1 < argc)
            value = argv[++i];
        else {
            *error = option + " needs a value";
            return false;
        }
        if (option == "--chassis") {
            invocation->chassis = value;
            invocation->hasChassis = true;
        } else {
            invocation->simulationPath = value;
            invocation->hasSimulationPath = true;
        }
    }
    if (words.empty()) {
        *error = "no command given";
        return false;
    }
    // Turns "--help set" into "help set", so the following word becomes the topic. After a leading
    // "--" the word is left alone, since it is no option there.
    if (firstOperand != 0 && isHelpOption(words[0]))
        words[0] = "help";
    return parseCommandWords(words, firstOperand, false, &invocation->command, error);
}

// Appends to *commands without clearing it. When a line is bad, the commands of the lines before
// it are already in the list, so a caller may use the list only after true.
bool parseScript(const std::string& content, std::vector<tCommand>* commands, std::string* error)
{
    constexpr char byteOrderMark[] = "\xEF\xBB\xBF";
    size_t start = content.compare(0, 3, byteOrderMark) == 0 ? 3 : 0;
    // The comparison includes the end itself, so a text ending in a newline yields one more, empty
    // line, which is skipped. start then becomes size + 1 and ends the loop. The counter also
    // advances over blank and comment lines, so it matches an editor's numbering.
    for (int number = 1; start <= content.size(); ++number) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        std::string line = content.substr(start, end - start);
        // For lines ending in CR LF. isBlank does not know the carriage return, so "resume\r"
        // would otherwise be an unknown command.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        start = end + 1;
        tCommand command;
        bool isCommand = false;
        if (!parseScriptLine(line, &command, &isCommand, error)) {
            *error = "line " + std::to_string(number) + ": " + *error;
            return false;
        }
        if (!isCommand)
            continue;
        command.lineNumber = number;
        commands->push_back(command);
    }
    return true;
}

} // namespace nChassisRoute
