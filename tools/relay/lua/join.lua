-- ARGV: ttl, id, connection token, session.
local id, token, sid = ARGV[2], ARGV[3], ARGV[4]
local d = redis.call('HMGET', devkey(id), 'c', 't', 'h', 's')
if d[1] ~= token then return { 4003, 'not registered' } end
if d[2] == 'pc' and d[4] ~= sid then
  local refused = key_verdict(sid, d[3])
  if refused then return refused end
  local s = load_live(sid)
  save(sid, s)
  if s.pc ~= '' and s.pc ~= id then return { 4003, 'session in use' } end
end
enter(id, d[2], sid)
return { 0, '' }
