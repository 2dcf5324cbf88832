// helpText.cpp - what each command does, its notation and the one-session-per-invocation rule
// that a newcomer to the library would not expect.
#include "helpText.h"

namespace nChassisRoute {

namespace {

// Holds the fixed help texts that chassisroute prints and picks the right one for a request. Each
// text is a raw string in constant storage, so the three lookup functions at the end hand out
// plain pointers that stay valid for the whole run and that no caller frees. overviewHelp gives
// the general text, commandHelp chooses by command kind and falls back to that same general text,
// and serviceCommandHelp searches by name and answers null for a name it does not hold. The texts
// describe behaviour that lives in cHost and the service, so a change there has to be carried over
// here by hand.
const char overview[] =
    R"(chassisroute - sets, clears and restores the trigger routes of a 7730 chassis through the
qv7730tr library, and shows the simulated chassis.

usage: chassisroute --chassis NAME [--sim PATH] COMMAND [ARGUMENTS]
       chassisroute help [COMMAND]      chassisroute COMMAND --help
       chassisroute --version           (or -V; with no command or argument)

Through the library (each invocation is one session, see below):
  set ROUTE [--mode 0|1]  carry a trigger line over a bridge and remember the route
  clear ROUTE             disable the route's line on its bridge and forget the route
  clear-all               reset both bridges and forget every route
  resume                  report a power resume: reset both bridges and program every
                          remembered route again
  run FILE|-              run a script of commands in one session (- reads standard input)
On the simulated chassis (no session is opened):
  show [--json]           the three segments and two bridges: what drives each line
  log [--clear] [--json]  the simulation's transaction log, decoded
  power-cycle             the chassis loses power: both bridges forget every route
Through the service chassisrouted (--service PATH|URL or QV7730TR_SERVICE, or its
default socket when it accepts; --direct: in this process; --client NAME, default the user):
  routes [--json]         every chassis the service holds, its routes and reservations
  reserve SEGMENT:LINE    reserve a segment's line for this client
  release SEGMENT:LINE    release it (another client's only with --force)
  allocate SOURCE DESTINATIONS [--mode 0|1] [--lines 0,1,...] [--reserve] [--json]
                          set a route on the lowest free line and print that line alone
  free SOURCE DESTINATIONS [--mode 0|1] [--json]
                          the lines a route of this client could take now, on one line
  lease new SECONDS       make a lease and print its id; lease renew ID [SECONDS],
                          lease end ID (clears and releases what it holds), lease list
  watch [--json]          follow the service's changes, one a line (again after a drop)
  reload                  open every chassis again and set its routes again
  web                     the address of the page, with the token
  set, clear, clear-all, resume and run go to the service too, and run FILE --atomic sends
  the script's set, clear, reserve and release as one change, done whole or not at all;
  --force takes over another client's route, clears every client's with clear-all, or lets
  --direct open a chassis the service owns; --lease-id ID holds what set, reserve, allocate
  and run take under a lease; --lease SECONDS makes one for this invocation and prints
  "lease ID" on standard error
Other:
  codes [--json]          every status code of qv7730tr.h with its name and meaning
  help [COMMAND]          this text, or the text of one command
--json prints one JSON document on standard output instead, for scripts.

NAME is manufacturer##model##moduleId1##moduleId2; the simulated chassis is
Quorvane##7730##sim##1.

ROUTE is SEGMENT:LINE>SEGMENT:LINE: 1:5>2:5 carries line 5 from segment 1 to segment 2.
The destination's line may be left out (1:5>2). A shell needs quotes around '>'
('1:5>2:5'), or write the two sides as two words: 1:5 2:5. Each number reaches the library
as written (any 32-bit integer), so the library itself answers a line above 7, a segment
outside 1 to 3, different lines or a mode other than 0 and 1. Text that is not a number is
a usage error. Through the service a route may also cross both bridges, '1:5>3' (1:5>2:5
and 2:5>3:5) or '3:5>1', or drive both neighbours, '2:5>1,3'; '1:5>2,3' is taken as
'1:5>3'. The library in this process takes one bridge: it answers 1:5>3 with -313065, and
a list of destinations is a usage error there.

One session per invocation: each invocation is a new process with a new session, and the
library resets both bridges when it opens a chassis. So a one-shot set starts from reset
bridges and does not add to the routes of an earlier invocation, and a one-shot resume
knows no routes. This is the library's behaviour. To set several routes, or to restore them
after a power cycle, put the commands in a script and use run.

show, log and power-cycle load the simulation library themselves: the file given by
--sim PATH, otherwise the library registered for the chassis's manufacturer and model, the
one the trigger-routing library loads too: on Windows the value "Library" of
HKEY_LOCAL_MACHINE\SOFTWARE\PXISA\Services\System Modules\<manufacturer>\<model>, on Linux
the file <root>/SOFTWARE/PXISA/Services/System Modules/<manufacturer>/<model>/Library with
<root> from QV7730TR_REGISTRY_ROOT (default /etc/qv7730tr/registry).

--chassis and --sim may stand anywhere on the command line; -- ends the options, so that
every word after it is the command or one of its arguments. A mistyped option or command is
a usage error that names the one option or command within two edits of it, if there is one.

A failure is printed as one line: its code, its constant name and its meaning.
Exit status: 0 success, also with a warning (printed too); 1 an error from the library or
the simulation, or the output could not be written (a full disk); 2 a usage error (nothing
was done); 3 refused by the service (conflict, reserved, not the owner, not found); 4 the
service is not reachable; 141 the reader of the output left early (as | head -1 does):
the rest, of a script too, is not done, and nothing is said.
)";

// The backslash that ends a line of the example is meant for the reader's shell. In a raw string
// it stays in the text, where an ordinary literal would need it doubled. The example writes the
// route as two words, 1:5 2, which needs no quotes, while the service example has to quote '1:5>3'
// because a shell takes a bare > as a redirection.
const char setHelp[] =
    R"(usage: chassisroute --chassis NAME set ROUTE [--mode 0|1]

Carries a trigger line from a segment to its neighbour and has the library remember the
route. ROUTE is SEGMENT:LINE>SEGMENT:LINE, e.g. 1:5>2:5, or 1:5>2 for the same line; in a
shell quote it ('1:5>2:5') or write the two sides as two words (1:5 2:5). --mode is the
route mode, 0 (the default) or 1; the library takes mode 1 on lines 0 to 3 only. Every
number reaches the library as written, so its own checks answer for bad values.

Opening the chassis resets both bridges: a one-shot set starts from reset bridges and does
not add to the routes of an earlier invocation. Set several routes with run.

Through the service a route may also cross both bridges, '1:5>3' or '3:5>1', or drive both
neighbours, '2:5>1,3': the service sets its library routes as one change, whole or not at
all, and lists and clears it as one route. --lease-id ID holds the route under a lease;
--lease SECONDS makes one for this set and prints "lease ID" on standard error.

example: chassisroute --chassis Quorvane##7730##sim##1 set 1:5 2
         chassisroute --service /run/qv7730tr/chassisrouted.sock \
             --chassis Quorvane##7730##sim##1 set '1:5>3'
)";

const char clearHelp[] =
    R"(usage: chassisroute --chassis NAME clear ROUTE

Disables the route's line on its bridge, whatever its direction, and has the library forget
exactly this route. Clearing a route that was never set still disables the line. ROUTE as
for set. As a one-shot, opening the chassis has reset both bridges before. Through the
service a route across both bridges ('1:5>3') or to both neighbours ('2:5>1,3') is cleared
whole, its parts in reverse order; one of its parts alone is refused.
)";

// Needs no ROUTE, since it covers the whole chassis. cHost::execute confirms it with one line that
// names both effects, the reset and the forgetting, so the wording of the two should stay in step.
const char clearAllHelp[] =
    R"(usage: chassisroute --chassis NAME clear-all

Resets both bridges and has the library forget every route of the chassis.
)";

// The warning about one-shot use matches cHost::execute, which prints a different confirmation for
// resume outside a script, because a session that has just been opened has no routes to program
// again.
const char resumeHelp[] =
    R"(usage: chassisroute --chassis NAME resume

Reports a power resume: the library resets both bridges and programs every route it
remembers again. A new session remembers no routes, so a one-shot resume only resets the
bridges; use resume in a run script, after the routes were set there.
)";

const char runHelp[] =
    R"(usage: chassisroute --chassis NAME [--sim PATH] run FILE
       chassisroute --chassis NAME [--sim PATH] run -     (the script from standard input)
       chassisroute --chassis NAME run FILE|- --atomic [--json]   (through the service)

Runs a script in one session, as a long-running host would: the library remembers the
routes that earlier lines set, and resume programs them again. One command per line,
written as on the command line without chassisroute and its --chassis and --sim: set,
clear, clear-all, resume, show, log, power-cycle, and
  echo TEXT       prints TEXT (the rest of the line as written, '#' included)
  try COMMAND     runs COMMAND; when it fails, prints the error and goes on
'#' starts a comment and blank lines are skipped. The whole script is checked first: a
usage error on any line stops it before anything runs (exit status 2). Each command is
printed with "> " before it runs. The session opens at the first command that needs the
library (which resets both bridges) and closes at the end. The first failing command that
is not under try stops the script (exit status 1).

Through the service, reserve SEGMENT:LINE and release SEGMENT:LINE are lines of a script
too, and --atomic sends the script's lines as one change: every line checked before any bus
traffic, then done in order, and undone in reverse order when one fails part way, so that
the change is done whole or not at all. Such a script holds set, clear, reserve and release
only (no try, echo, show or others: a usage error names the line); the steps done are
printed one a line, --json prints the service's answer instead, and a refusal names the
line that stopped the change (exit status 3, or 1 for an error of the library).

example script:
  set 1:5>2:5
  set 3:2>2 --mode 1
  power-cycle
  resume
  show
)";

const char showHelp[] =
    R"(usage: chassisroute --chassis NAME [--sim PATH] show [--json]

Prints the simulated chassis: its segments 1 to 3 as rows with what drives each trigger
line, and between them the bridges 1-2 and 2-3 with what each carries, then the
simulation's warnings (a line driven by both bridges, a line asked to go both ways over one
bridge). It only reads the simulation's state: no session is opened, nothing changes.

segments: . not driven, M driven by a module of the segment (the bridge carries it away),
          1-3 carried here by a bridge from that segment, X driven by both bridges
bridges:  v carries the line down (1>2 or 2>3), ^ up (2>1 or 3>2), * in mode 1,
          ! asked to carry it both ways

--json prints the same as one JSON document: "chassis", "segments" (each line with its
"driver": none, module, bridge or both-bridges, "fromSegment", "mode", "bothBridges",
"bothWays"), "bridges" (each line with "carried", "route", "mode", "bothWays", and the
bridge's "resetArmed") and "powerLosses".
)";

// --chassis stands in brackets here, unlike for show, because the log covers every simulated
// chassis: the name only serves to find the registered library, and --sim PATH does that without
// it. The field list is the one logDocument promises, so a field renamed there has to be renamed
// here.
const char logHelp[] =
    R"(usage: chassisroute [--chassis NAME] [--sim PATH] log [--clear] [--json]

Prints the simulation's transaction log, oldest first, one decoded transaction per line,
for every simulated chassis. --clear empties the log after printing it. Without --sim,
--chassis names the manufacturer and model whose registered library is the simulation.
--json prints the log as one JSON document, {"entries": [...]}, each entry with the fields
of its line ("sequence", "process", "names", "operation", "details", "address",
"command", "result", "meaning", "flags") and the line itself ("text").
)";

// The sentence about the library not being told explains why resume exists as a separate command:
// after this one the library still remembers its routes while the bridges carry none of them,
// until resume brings the two together again.
const char powerCycleHelp[] =
    R"(usage: chassisroute --chassis NAME [--sim PATH] power-cycle

The simulated chassis loses power and comes back: both bridges return to their power-on
state with every line disabled. The library is not told: in a run script, resume then has
it program the remembered routes again.
)";

// The usage line limits echo to scripts, and the text is taken as written, so a '#' in it is
// printed and does not start a comment.
const char echoHelp[] =
    R"(usage (in a run script only): echo TEXT

Prints TEXT, the rest of the line as written.
)";

// The plain form is put together in cHost::execute as code, space, name, colon and meaning. The
// JSON form comes from codesDocument, whose four field names are repeated here.
const char codesHelp[] =
    R"(usage: chassisroute codes [--json]

Prints every status code that qv7730tr.h lists, one per line: the code, its constant name
and its meaning. Codes it does not list come from the system-module library. --json prints
one JSON document, {"codes": [{"code", "name", "meaning", "kind"}]}, success included.
)";

// Serves commandHelp for the help command itself. The overview it speaks of is the text that
// overviewHelp returns.
const char helpHelp[] =
    R"(usage: chassisroute help [COMMAND]

Prints the overview, or the text of one command (as COMMAND --help does).
)";

// Here --chassis narrows the answer instead of being required, so the usage line puts it in
// brackets. A route such as 1:5>3 is listed once, although the service sets it as two library
// routes.
const char routesHelp[] =
    R"(usage: chassisroute [--chassis NAME] routes [--json]

Every chassis the service holds (or the one of --chassis): its state, its routes (a route
across both bridges as one, with its owner, mode and time) and reservations. --json prints
the service's answer.
)";

// One text for two commands: serviceCommandHelp maps both names to it and commandHelp maps both
// kinds to it, so an edit must stay true for reserve and for release.
const char reserveHelp[] =
    R"(usage: chassisroute --chassis NAME reserve SEGMENT:LINE
       chassisroute --chassis NAME release SEGMENT:LINE

reserve keeps a segment's line for this client: no other client's route may drive it.
release gives it back (another client's only with --force). --lease-id ID (or --lease
SECONDS) holds a reservation under a lease, which releases it when the lease ends.
)";

// The limits given here, 10 tries 1 s apart, mean that watch follows a dropped stream for about
// ten seconds before it gives up. The gap line matters to a reader who keeps a picture of the
// routes from these events: after it, that picture is no longer complete.
const char watchHelp[] =
    R"(usage: chassisroute watch [--json]

Follows the service's changes, one a line (--json: each event as the service sends it,
one JSON document a line). When the stream drops, watch follows it again from the last event
it printed, up to 10 times 1 s apart; the service sends the changes since then, or a gap
line when it no longer holds them all.
)";

// Warns of the side effect: opening a chassis resets its bridges, so routes that other clients are
// using drop out briefly until they are set again.
const char reloadHelp[] =
    R"(usage: chassisroute reload

Has the service finalise the library, open every chassis again and set every route again:
this resets the bridges for a moment.
)";

// The printed address contains the token, so the output of this command is itself something to
// keep private.
const char webHelp[] =
    R"(usage: chassisroute web

Prints the address of the service's page with the token, for a browser on this machine.
)";

// Printing the line number alone is what lets line=$(...) work, so nothing else may go to standard
// output in the plain form, and a refusal goes to standard error. For allocate 1 3 --reserve the
// route passes through segment 2, so the chosen line is reserved on segments 3 and 2. With --mode
// 1 the choice is among four lines, 0 to 3.
const char allocateHelp[] =
    R"(usage: chassisroute --chassis NAME allocate SOURCE DESTINATIONS [--mode 0|1]
           [--lines L,L,...] [--reserve] [--json]

Has the service pick the lowest line on which a route from segment SOURCE to DESTINATIONS
(one segment, or two: 2 1,3) is free for this client, set it, and prints that line alone,
for scripts: line=$(chassisroute --chassis NAME allocate 1 3). The segments may also be
written as one word, '1>3' or '2>1,3'. --mode 1 looks on lines 0 to 3 only; --lines looks
on those lines only; --reserve also reserves the destination lines and, for a route through
segment 2, its line. --lease-id ID (or --lease SECONDS) holds all of it under a lease.
--json prints the service's whole answer. When no line is free the refusal and each line's
reason go to standard error (exit status 3).
)";

// Only a look at the present state: if it prints "1 4 7", an allocate with the same arguments
// would take 1, the lowest, but since free holds nothing another client may have taken that line
// in between. An empty line still counts as an answer, so a script should test for it.
const char freeHelp[] =
    R"(usage: chassisroute --chassis NAME free SOURCE DESTINATIONS [--mode 0|1] [--json]

Prints the lines on which a route from SOURCE to DESTINATIONS (as for allocate) is free for
this client now, on one line ("1 4 7"), taking none. When none is free the line is empty
and the reason each line is taken goes to standard error. --json prints the service's
answer, with "taken" and its reasons.
)";

// The upper limit of 86400 seconds is one day, 24 times 3600. A lease made with 60 has to be
// renewed within 60 seconds each time, and a plain renew extends it by those same 60. Like
// allocate, lease new prints a bare value so that a script can capture it, while --lease puts its
// id on standard error to leave the command's own output alone.
const char leaseHelp[] =
    R"(usage: chassisroute --chassis NAME lease new SECONDS
       chassisroute lease renew ID [SECONDS]
       chassisroute lease end ID
       chassisroute lease list                       (each takes --json)

A lease holds what this client takes under it (--lease-id ID on set, reserve, allocate and
run) and ends by itself SECONDS (1 to 86400) after it was made or last renewed: the service
then clears its routes and releases its reservations, so that a test that stops without
cleaning up frees its lines. lease new prints the new lease's id alone:
  lease=$(chassisroute --chassis NAME lease new 60)
renew extends it by SECONDS (by default its own), end clears and releases what it holds now
and prints it, list prints every lease. Only the lease's own client may renew or end it.
--lease SECONDS, before or after a set, reserve, allocate or run, makes a lease for that one
invocation and prints "lease ID" on standard error once it is done.
)";

} // namespace

// The array has static storage, so the pointer stays valid after the return and may be kept.
const char* overviewHelp() { return overview; }

// Compares the name exactly, case included, and gives null when no entry matches, so a caller must
// test the result before printing it.
const char* serviceCommandHelp(const std::string& name)
{
    // Static and constant, so the table is not built anew on each call. A new service command
    // needs an entry here. reserve and release also have a kind in commandHelp, because they may
    // stand in a script, so a new text for either belongs in both places.
    static const struct {
        const char* name;
        const char* text;
    } texts[] = {
        {"routes", routesHelp},     {"reserve", reserveHelp}, {"release", reserveHelp},
        {"watch", watchHelp},       {"reload", reloadHelp},   {"web", webHelp},
        {"allocate", allocateHelp}, {"free", freeHelp},       {"lease", leaseHelp},
    };
    // A linear search is enough for so few entries. The names are all different, so their order
    // does not affect the result.
    for (const auto& entry : texts)
        if (name == entry.name)
            return entry.text;
    // Null and not the overview, so that the caller can tell an unknown name from a command that
    // has a text.
    return nullptr;
}

// Selects by kind and not by name, so any spelling the parser maps to a kind gets the same text.
// The result is never null.
const char* commandHelp(tCommandKind kind)
{
    // There is no default label on purpose of the language: with one, compilers that warn about
    // unhandled enumerators would stay silent when a kind is added to tCommandKind without a text
    // here.
    switch (kind) {
    case tCommandKind::set: return setHelp;
    case tCommandKind::clear: return clearHelp;
    case tCommandKind::clearAll: return clearAllHelp;
    case tCommandKind::resume: return resumeHelp;
    case tCommandKind::show: return showHelp;
    case tCommandKind::log: return logHelp;
    case tCommandKind::powerCycle: return powerCycleHelp;
    case tCommandKind::echo: return echoHelp;
    // Falls through to the shared text, as the entries for these two names do in
    // serviceCommandHelp.
    case tCommandKind::reserve:
    case tCommandKind::release: return reserveHelp;
    case tCommandKind::run: return runHelp;
    case tCommandKind::codes: return codesHelp;
    case tCommandKind::help: return helpHelp;
    }
    // Reached only for a value that no case names. It keeps the function from ending without a
    // result and gives the reader the general text.
    return overview;
}

} // namespace nChassisRoute
