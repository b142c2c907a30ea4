/*
 * Builds the parser, lets each command register itself on it, and turns whatever comes of parsing
 * into an exit code. One CommandRun is shared by the commands: it carries the two streams in and
 * the exit code out. The chosen command does its work inside parse, so the handlers around that
 * call catch failures of the work as well as of the command line.
 */
#include "cli/cli.h"

#include <CLI/CLI.hpp>

#include <new>
#include <stdexcept>
#include <string>

#include "cli/check_host.h"
#include "cli/commands.h"
#include "cli/install.h"
#include "cli/options.h"
#include "cli/panel.h"
#include "cli/progress.h"

int ScrivelleMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{"scrivelle: redraws a picture as short pen strokes, with the Scrivelle effect "
                 "module driven as an editor drives it.",
                 "scrivelle"};
    app.require_subcommand(1);
    // "/pictures/in.png" is a file, on Windows too: no "/option" forms. Set
    // before the commands are added, which take it from here.
    app.allow_windows_style_options(false);
    app.footer(
        "Examples:\n"
        "  scrivelle demo                  the sample in the four directions: scrivelle-demo.png\n"
        "  scrivelle render in.png out.png --direction vertical --length 12 --brightness 60 --seed 7\n"
        "  scrivelle render in.png out.png --parms \"2 7.000 80 345\"\n"
        "  scrivelle render in.png out.png --rect 10,10,199,149 --colors navy,cream --kind ink\n"
        "  scrivelle sample picture.png --size 640x480\n"
        "  scrivelle bench\n"
        "Run 'scrivelle COMMAND --help' for a command's options. Exit codes: 0 done, 1 failed,\n"
        "2 bad command line, 130 interrupted (Ctrl-C; SIGTERM 143, SIGHUP 129, SIGQUIT 131).\n");

    // The commands keep this object's address for their callbacks, so it has to live until parse
    // returns. Its exit code starts as kExitUsage and changes only when a callback stores another.
    CommandRun run;
    run.out = &out;
    run.err = &err;
    AddRenderCommand(&app, &run);
    AddDemoCommand(&app, &run);
    AddSampleCommand(&app, &run);
    AddBenchCommand(&app, &run);

    AddInstallCommands(&app, &run);
    AddPanelCommand(&app, &run);
    AddCheckHostCommand(&app, &run);

    // Each command runs in its callback, as the command line is parsed.
    // Running out of memory anywhere is a failure like any other.
    try {
        app.parse(argc, argv);
    } catch (const std::bad_alloc&) {
        ClearBar();
        err << "scrivelle: error: out of memory\n";
        return kExitFailed;
    } catch (const std::length_error&) {
        ClearBar();
        err << "scrivelle: error: out of memory (a size too large to hold)\n";
        // Containers throw length_error for a size beyond their maximum, before trying to
        // allocate.
        return kExitFailed;
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e, out, err) == 0 ? kExitOk : kExitUsage;
    } catch (const CLI::CallForAllHelp& e) {
        // Both help requests derive from ParseError in CLI11, so their handlers must stand before
        // the general one, which would otherwise report --help as an error.
        return app.exit(e, out, err) == 0 ? kExitOk : kExitUsage;
    } catch (const CLI::ParseError& e) {
        err << "scrivelle: error: " << ParseErrorMessage(e, argc, argv)
            << "\nRun 'scrivelle --help' for the commands and their options.\n";
        return kExitUsage;
    }

    return run.exitCode;
}
