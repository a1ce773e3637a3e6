-- POST /api/studio/save-pack: a pack of ASSETS assets, each with an upload
-- of UPLOAD_BYTES bytes. Every thread saves into its own few pack ids in
-- turn, so saves rewrite packs as a studio does without filling the disk.
-- With VARY 1 every save sends images of its own (their first bytes are the
-- save's number), so that each save replaces every image and the manifest.
-- Arguments: assets upload_bytes packs_per_thread [vary].

local boundary = "----studio-bench-boundary-91c3e5"
local threads = {}
local counter = 0

setup = function(thread)
  thread:set("thread_id", #threads)
  table.insert(threads, thread)
end

local function field(name, value)
  return "--" .. boundary .. "\r\nContent-Disposition: form-data; name=\"" .. name ..
         "\"\r\n\r\n" .. value .. "\r\n"
end

local function upload(name, filename, bytes)
  return "--" .. boundary .. "\r\nContent-Disposition: form-data; name=\"" .. name ..
         "\"; filename=\"" .. filename .. "\"\r\nContent-Type: application/octet-stream\r\n\r\n" ..
         bytes .. "\r\n"
end

local tail
local packs_per_thread
local vary = false
local head_fields, image, ids, boundary_end

init = function(args)
  local assets = tonumber(args[1] or "20")
  local upload_bytes = tonumber(args[2] or "8192")
  packs_per_thread = tonumber(args[3] or "4")
  vary = args[4] == "1"
  math.randomseed(7 + (thread_id or 0))
  local chars = {}
  for i = 1, upload_bytes do chars[i] = string.char(math.random(0, 255)) end
  image = table.concat(chars)
  local list, parts = {}, {}
  ids = {}
  for i = 1, assets do
    local id = string.format("shape-%02d", i)
    ids[i] = id
    list[i] = string.format('{"id": "%s", "label": "Shape %d", "category": "Bench"}', id, i)
    parts[#parts + 1] = upload("file_" .. id, id .. ".png", image)
  end
  head_fields = field("packName", "Bench pack") .. field("vendor", "Bench") ..
                field("assets", "[" .. table.concat(list, ", ") .. "]")
  boundary_end = "--" .. boundary .. "--\r\n"
  tail = head_fields .. table.concat(parts) .. boundary_end
end

request = function()
  counter = counter + 1
  local pack_id = string.format("bench-%d-%d", thread_id or 0, counter % packs_per_thread)
  local body
  if vary then
    local stamp = string.format("%d-%d:", thread_id or 0, counter)
    local own = stamp .. image:sub(#stamp + 1)
    local parts = {}
    for i, id in ipairs(ids) do parts[i] = upload("file_" .. id, id .. ".png", own) end
    body = field("packId", pack_id) .. head_fields .. table.concat(parts) .. boundary_end
  else
    body = field("packId", pack_id) .. tail
  end
  return wrk.format("POST", "/api/studio/save-pack",
                    {["Content-Type"] = "multipart/form-data; boundary=" .. boundary}, body)
end
