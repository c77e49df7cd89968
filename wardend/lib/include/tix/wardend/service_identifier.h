/*
 * Declares the identifier and version constants of two services; the values sit in one source
 * file, so code including this header cannot use them in constant expressions.
 */
#ifndef TIX_WARDEND_SERVICE_IDENTIFIER_H
#define TIX_WARDEND_SERVICE_IDENTIFIER_H

#include "tix/cm/type/service_identifier_type.h"

namespace tix {
namespace wardend {

struct TIXWardendAppService {
    static const tix::cm::type::ServiceIdentifierType ServiceIdentifier;
    static const tix::cm::type::ServiceVersionType ServiceVersion;
};

struct TIXWardendToolsService {
    static const tix::cm::type::ServiceIdentifierType ServiceIdentifier;
    static const tix::cm::type::ServiceVersionType ServiceVersion;
};

}  // namespace wardend
}  // namespace tix

#endif
