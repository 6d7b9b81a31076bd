// mt_msgtext: the runtime's numbered message texts. Every text is looked up once per
// number and kept for the life of the process, so call sites that log the same number
// again neither look it up again nor leak a fallback block.
//
// State: a process-wide table of the texts looked up so far, under its own lock.
#pragma once

// The text of message `number` as the catalogues give it, or the catalogues' own
// "Message %d not found.\n" text when they have none. Never NULL; never freed.
const char *mt_message_text(int number);

// mt_message_text for a text used as a printf format: the catalogue's text only when its
// conversions are exactly `conversions` (one letter each, as msg_format_matches reads them),
// else the "Message %d not found.\n" text, which takes no argument. Never NULL; never freed.
const char *mt_message_format(int number, const char *conversions);

// The catalogue's own text of message `number`, or NULL when no catalogue holds one.
const char *mt_catalogue_text(int number);
