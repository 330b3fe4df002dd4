// SPDX-License-Identifier: Apache-2.0
// Included first by every header of the handlers' own frame. The device builds with
// LDAPCMD_OUTSIDE_LIBRARY and uses the library's vocabulary only: the public headers,
// records/*.hpp, platform/codes.hpp, platform/imports.hpp and frame/constants.hpp.
#pragma once

#ifdef LDAPCMD_OUTSIDE_LIBRARY
#error "the handler frame is the library's own: outside it, include its vocabulary headers only"
#endif
