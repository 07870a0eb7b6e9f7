-- wrk script: one fixed request per call.
--   BENCH_TARGET  the request target: an absolute URL (through the proxy, as a
--                 client configured with a proxy sends it) or a path (direct)
--   BENCH_CLOSE   "1" adds "Connection: close": a new connection per request
local target = os.getenv("BENCH_TARGET") or "/"
local headers = {}
if os.getenv("BENCH_CLOSE") == "1" then
  headers["Connection"] = "close"
end
local req = wrk.format("GET", target, headers)

request = function()
  return req
end
