/*
 * Wraps a caption in a one-key JSON object and serialises it.
 */
#include "outputs/caption_json.h"

#include "common/json_form.h"

std::string caption_object_json(const QString& text) {
    Json object = Json::object();
    object["text"] = text.toStdString();
    return json_form(object);
}
