// The file and console layer shared by the server and the reader: every
// file and console operation of the programs, over the host seam.
#pragma once

#include "platform/console.h"
#include "platform/convert.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/lock.h"
#include "platform/entry_facts.h"
#include "platform/ownership.h"
#include "platform/record_file.h"
#include "platform/short_string.h"
#include "platform/sysop_note.h"
#include "platform/temporaries.h"
#include "platform/text_file.h"
