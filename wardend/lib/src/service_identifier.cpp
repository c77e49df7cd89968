/*
 * Defines the identifiers and versions of both services; constexpr forces constant initialisation,
 * so other static initialisers can read them before any dynamic initialisation runs.
 */
#include "tix/wardend/service_identifier.h"

namespace tix {
namespace wardend {

constexpr tix::cm::type::ServiceIdentifierType TIXWardendAppService::ServiceIdentifier{
    "/zentor/ap/tix/TIXWardendAppService"};
constexpr tix::cm::type::ServiceVersionType TIXWardendAppService::ServiceVersion{"1.1"};
constexpr tix::cm::type::ServiceIdentifierType TIXWardendToolsService::ServiceIdentifier{
    "/zentor/ap/tix/TIXWardendToolsService"};
constexpr tix::cm::type::ServiceVersionType TIXWardendToolsService::ServiceVersion{"1.1"};

}  // namespace wardend
}  // namespace tix
