#pragma once
// Commands of a database provider's navigation thread (the code is kept in
// the provider's last-command field). Any other value also ends the thread.
enum NavigationCommand : int {
    NAV_END = 0,     // show the last entry
    NAV_BEGIN = 1,   // show the first entry
    NAV_NEXT = 2,    // read the next entry
    NAV_PREV = 3,    // read the previous entry
    NAV_NEXTSEQ = 4, // go to the next recorded sequence
    NAV_PREVSEQ = 5, // go to the previous recorded sequence
    NAV_GOTO = 6,    // go to the entry of the GOTO target time
    NAV_EXIT = 7,    // end the thread
    NAV_PAUSE = 8,   // nothing
};
