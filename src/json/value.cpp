#include "json/value.hpp"

namespace tolven::json {

const Value* Value::find(const std::string& key) const {
    const Object* object = as_object();
    if (object == nullptr) return nullptr;
    auto it = object->find(key);
    return it == object->end() ? nullptr : &it->second;
}

}  // namespace tolven::json
