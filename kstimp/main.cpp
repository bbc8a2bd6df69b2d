// kstimp: the daily import. Run by KSTIMP.SH (which setup's B screen
// writes) from cron, or by hand.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/osdep.h"
#include "kstimp/dir_calls.h"
#include "kstimp/fault_points.h"
#include "kstimp/import_run.h"
#include "kstimp/import_signals.h"

namespace {

constexpr const char* kUsage =
    "Usage: kstimp DOOR-DIRECTORY INCOMING-DIRECTORY\n"
    "       kstimp --script KSTIMP.SH INCOMING-DIRECTORY\n"
    "\n"
    "Imports the KESTREL.ZIP waiting in INCOMING-DIRECTORY (relative to the door\n"
    "directory): the new day goes into today's packet directory and every kept\n"
    "day moves one directory older, as KSTREAD.CFG in the door directory sets\n"
    "them; or nothing changes and the archive still waits. A run that was killed\n"
    "or failed part-way is finished by the next one. Silent, with status 0, when\n"
    "nothing waits.\n"
    "\n"
    "  --script PATH  the door directory is the one PATH really lies in (links\n"
    "                 followed): how KSTIMP.SH starts it\n"
    "  --help         this text\n"
    "  --version      the version\n"
    "\n"
    "Environment: KSTIMP_MAX_MB bounds what the archive unpacks to (default 64).\n"
    "Exit status: 0 done or nothing to do, 1 stopped (see the message), 2 usage,\n"
    "129/130/143 after SIGHUP/SIGINT/SIGTERM. See kstimp(1).\n";

// Status 2 sets a wrong command line apart from a run that stopped with 1; the text goes to
// stderr, while --help prints it to stdout with status 0.
int Usage(const char* problem) {
    std::fprintf(stderr, "kstimp: %s\n%s", problem, kUsage);
    return 2;
}

// The directory a script really lies in, links to it followed.
std::string ScriptDirectory(std::string script) {
    // A bare name gets "./" so that there is a separator for the cut below: KSTIMP.SH becomes
    // ./KSTIMP.SH.
    if (script.find_first_of(osdep::kPathSeparators) == std::string::npos) {
        script = "./" + script;
    }
    const std::string path = kstimp::RealPath(script);
    if (path.empty()) {
        // Without a real path the script's own is cut after its last separator, links not
        // followed: ./KSTIMP.SH gives "./".
        return script.substr(0, script.find_last_of(osdep::kPathSeparators) + 1);
    }
    const std::size_t slash = path.find_last_of(osdep::kPathSeparators);
    // For /KSTIMP.SH the cut at 0 would leave an empty name, which main refuses, so the root is
    // spelled out.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}   // namespace

int main(int argc, char** argv) {
    kstimp::ImportOptions options;
    std::string script;
    std::string operands[2];
    int count = 0;
    // Set by "--": what follows is an operand even with a leading dash, so a directory named -x
    // can be given.
    bool optionsOver = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!optionsOver && (arg == "--help" || arg == "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (!optionsOver && arg == "--version") {
            std::printf("kstimp (Kestrel News Reader) %s\n", KESTREL_VERSION);
            return 0;
        }
        if (!optionsOver && arg == "--") {
            optionsOver = true;
        } else if (!optionsOver && arg == "--script") {
            // The value is taken as it stands, even with a leading dash; argv[argc] is null and
            // must not become a string.
            if (++i == argc) {
                return Usage("--script needs the script's path");
            }
            script = argv[i];
        } else if (!optionsOver && arg == "--fault" && kstimp::HaveFaultPoints()) {
            // The test against argc comes first, so SetFault never gets the null at the end. Where
            // HaveFaultPoints() is false, --fault and --today end as unknown options.
            if (++i == argc || !kstimp::SetFault(argv[i])) {
                return Usage("--fault needs POINT=ACTION");
            }
        } else if (!optionsOver && arg == "--today" && kstimp::HaveFaultPoints()) {
            if (++i == argc || !kstimp::SetToday(argv[i])) {
                return Usage("--today needs YYYYMMDD");
            }
        } else if (!optionsOver && arg.size() > 1 && arg[0] == '-') {
            return Usage(("unknown option " + arg).c_str());
        } else if (count < 2) {
            operands[count++] = arg;
        } else {
            return Usage("too many directories");
        }
    }
    // --script stands in for the door directory, so one operand is left and operands[0] is the
    // incoming one; without it, operands[0] is the door and operands[1] the incoming one.
    const int wanted = script.empty() ? 2 : 1;
    if (count != wanted) {
        return Usage(script.empty() ? "the door directory and the incoming directory are needed"
                                    : "the incoming directory is needed");
    }
    options.door = script.empty() ? operands[0] : ScriptDirectory(script);
    options.incoming = operands[wanted - 1];
    if (options.door.empty() || options.incoming.empty()) {
        return Usage("an empty directory name");
    }
    // Installed before the run starts, so that a stop signal is noted for RunImport instead of
    // ending the process at once.
    kstimp::InstallSignalHandlers();
    return kstimp::RunImport(options);
}
