/* SPDX-License-Identifier: Apache-2.0 */
/* The calls that libldapcmd imports. A host provides every one of them, with C linkage, in its
 * global scope (an executable linked with -rdynamic, or a library loaded RTLD_GLOBAL first),
 * and serves each synchronously on the calling thread. ldapcmd/imports.def lists them, each with
 * its C declaration. */
#ifndef LDAPCMD_PLATFORM_H
#define LDAPCMD_PLATFORM_H

#include "ldapcmd/ldapcmd.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LDAPCMD_IMPORT(id, ret, name, params) ret name params;
#include "ldapcmd/imports.def"

#ifdef __cplusplus
}
#endif

#endif /* LDAPCMD_PLATFORM_H */
