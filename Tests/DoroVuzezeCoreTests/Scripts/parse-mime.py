#!/usr/bin/env python3
# Parses a MIME message with Python's mail parser and prints what it found as JSON.
import email
import json
import sys
from email import policy

with open(sys.argv[1], "rb") as f:
    message = email.message_from_bytes(f.read(), policy=policy.default)

defects = [type(d).__name__ for d in message.defects]
parts = []
for part in message.iter_parts():
    defects += [type(d).__name__ for d in part.defects]
    parts.append({
        "type": part.get_content_type(),
        "charset": part.get_content_charset(),
        "encoding": part["Content-Transfer-Encoding"],
        "content": part.get_content(),
    })

print(json.dumps({
    "type": message.get_content_type(),
    "boundary": message.get_boundary(),
    "subject": str(message["Subject"]),
    "from": str(message["From"]),
    "to": str(message["To"]),
    "messageID": str(message["Message-ID"]),
    "parts": parts,
    "defects": defects,
}))
