/*
 * Defines the single terminal state that input and output share.
 */
#include "term/termstate.h"

TermState termState;
