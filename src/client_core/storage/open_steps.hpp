// The steps of converting a plain database and of making a new one, as the open of `SqliteStore`
// runs them.
//
// The conversion runs under a lock across processes (an flock on a file beside the database) and
// is finished or undone by the next open from the files it left:
// - a plain backup without a database goes back to its name and is converted again;
// - a plain backup beside the encrypted database goes once that opens with its key;
// - an encrypted copy alone takes the database's place once it opens with its key.
// No new database is made while either the backup or the copy exists.
//
// Test steps (`common::step_hook`): each step of a conversion and of its recovery as the step
// completes ("copy written", "copy verified", "plain renamed to backup", "copy renamed to
// database", "backup removed", "logs removed", "backup restored"), the making of a new file's
// schema ("schema written", inside its transaction before the commit) and the upgrade of an older
// one ("schema upgraded", likewise), and the client core's multi-step writes ("file message
// stored", "upload progress stored", "edit accepted by server", "chat created on server"), so that
// a test can stop the process there and see what the next open finds.
#pragma once

#include "common/step_hook.hpp"
