#pragma once
// The batch form of pellumin-compose: one overlay onto many bases.
//
//   pellumin-compose --overlay OVERLAY --out-dir DIR [--format png|jpg|tif|bmp]
//                    [--transparency T] [--zoom Z] [-x X] [-y Y] [-j N] [--quiet] BASE...

namespace pellumin::compose {

// True when the command line asks for the batch form.
bool isBatch(int argc, char **argv);

// Runs the batch form; returns the exit status: 0 every output written, 1 any
// failed, 2 usage error (nothing done), 128 + signal when stopped by SIGINT or
// SIGTERM after the pictures in flight.
int runBatch(int argc, char **argv, const char *usageText);

} // namespace pellumin::compose
