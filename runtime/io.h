// The file and console layer shared by the server and the reader: every
// file and console operation of the programs, over the host seam.
#pragma once

#include "runtime/console.h"
#include "runtime/convert.h"
#include "runtime/errors.h"
#include "host/entries.h"
#include "host/files.h"
#include "host/lock.h"
#include "host/entry_facts.h"
#include "host/ownership.h"
#include "runtime/record_file.h"
#include "runtime/short_string.h"
#include "runtime/sysop_note.h"
#include "host/temporaries.h"
#include "runtime/text_file.h"
