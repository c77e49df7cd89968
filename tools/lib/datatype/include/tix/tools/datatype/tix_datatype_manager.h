/*
 * Declares a process-wide catalogue that maps type names to JSON definitions and answers show-type
 * queries from it. A query goes by name to the JSON text, and the parsing methods turn its parsed
 * form into a list of DataTypeReturnValue rows. The definitions and the mutex beside them belong
 * to the single instance that GetInstance returns.
 */
#ifndef TIX_TOOLS_DATATYPE_TIX_DATATYPE_MANAGER_H
#define TIX_TOOLS_DATATYPE_TIX_DATATYPE_MANAGER_H

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "ara/core/string.h"
#include "rapidjson/fwd.h"

namespace tix {

// One element of a show-type answer: a member, entry, key/value or element type.
struct DataTypeReturnValue {
    // Every field is text, including the constant and optional marks, so a row can be shown
    // without knowing its type.
    ara::core::String name;
    ara::core::String typeName;
    ara::core::String kind;
    ara::core::String value;
    ara::core::String isConstant;
    ara::core::String isOptional;
};

namespace TixDatatypeManager {

// Process-wide catalogue of the type definitions the daemon reports (type name -> JSON text).
class TixDatatypeManager {
  public:
    using String = ara::core::String;

    static TixDatatypeManager& GetInstance();

    // Takes the map by value, so a caller that no longer needs its own can move it in.
    bool SetDataTypeInfo(std::map<String, String> definitions);
    // Returns a copy, which stays usable whatever later happens to the catalogue.
    std::map<String, String> GetDataTypeJsonList();
    String GetJsonString(const String& name);
    bool GetShowDataTypeResult(const String& name, std::vector<DataTypeReturnValue>& result);
    std::pair<String, String> GetDataTypeInfo(const String& json);

    // Tests only: forget every definition.
    void ClearForTest();

  private:
    // Private, so code outside the class has to go through GetInstance.
    TixDatatypeManager() = default;

    std::vector<DataTypeReturnValue> ParseJsonToVector(const String& json);
    String QueryEventMsgElementValue(const String& key, const rapidjson::Value& doc) const;
    String QueryMessageDataType(const String& name);
    bool GetShowMessageTypeResult(const String& json, String& kind);
    std::pair<String, String> GetMessageName(const String& json);
    std::pair<String, String> MessageName(const String& json, bool lockForReference);
    std::vector<DataTypeReturnValue> ParseEventMsgForBaseType(const rapidjson::Value& doc) const;
    std::vector<DataTypeReturnValue> ParseEventMsgForFixedString(const rapidjson::Value& doc) const;
    std::vector<DataTypeReturnValue> ParseEventMsgForStructAndVariant(const rapidjson::Value& doc);
    std::vector<DataTypeReturnValue> ParseEventMsgForVector(const rapidjson::Value& doc);
    std::vector<DataTypeReturnValue> ParseEventMsgForTypeReference(const rapidjson::Value& doc);
    std::vector<DataTypeReturnValue> ParseEventMsgForMultDataType(const rapidjson::Value& doc);
    std::vector<DataTypeReturnValue> ParseEventMsgForArray(const rapidjson::Value& doc);
    std::vector<DataTypeReturnValue> ParseEventMsgForMap(const rapidjson::Value& doc);
    std::vector<DataTypeReturnValue> ParseEventMsgEnumeration(const rapidjson::Value& doc);

    // A std::mutex is not recursive: a method that holds it must not call another that locks it
    // again on the same thread.
    std::mutex mutex_;
    std::map<String, String> definitions_;
};

}  // namespace TixDatatypeManager
}  // namespace tix

#endif
