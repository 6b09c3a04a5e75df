-- ARGV: ttl, id, type, session, key hash, connection token, instance, key keep time (ms).
local id, dtype, sid, hash, token, instance = ARGV[2], ARGV[3], ARGV[4], ARGV[5], ARGV[6], ARGV[7]
local refused = key_verdict(id, hash)
if refused then return refused end
if dtype == 'pc' and sid ~= '' and sid ~= id then
  refused = key_verdict(sid, hash)
  if refused then return refused end
end
local keyed = dtype == 'pc' and hash ~= ''
if keyed then
  -- The first key claims the name; its holder coming back keeps it from being forgotten.
  redis.call('SET', bindkey(id), hash, 'NX')
  redis.call('PEXPIRE', bindkey(id), tonumber(ARGV[8]))
end
if dtype == 'pc' and sid ~= '' then
  local s = load_live(sid)
  save(sid, s)
  if s.pc ~= '' and s.pc ~= id then
    if not keyed then return { 4003, 'session in use' } end
    evict(s.pc, "replaced by the session's key holder")
  end
end
local old = redis.call('HMGET', devkey(id), 'c', 'h')
if old[1] then
  -- The newest connection of a device wins: the old one is most likely dead.
  evict(id, (keyed and old[2] == '') and "replaced by the session's key holder" or 'replaced')
end
redis.call('HSET', devkey(id), 'c', token, 't', dtype, 's', '', 'i', instance, 'h', hash)
redis.call('PEXPIRE', devkey(id), ttl)
enter(id, dtype, sid)
return { 0, '' }
