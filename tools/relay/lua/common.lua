-- Shared by every script of tessory-relay's Redis engine (prepended to each). ARGV[1] is always the expiry of
-- registrations in milliseconds. Keys: d:ID a connected device (c connection token, t type, s session, i the
-- instance holding it, h its desktop key's SHA-256), s:SESSION a session (pc, m the paired phone, a announced),
-- w:SESSION the phones waiting in it, k:NAME the desktop key bound to a session name. An instance receives what
-- is meant for its devices on the channel i:INSTANCE.
local P = 'tr:'
local ttl = tonumber(ARGV[1])

local function devkey(id) return P .. 'd:' .. id end
local function seskey(sid) return P .. 's:' .. sid end
local function waitkey(sid) return P .. 'w:' .. sid end
local function bindkey(name) return P .. 'k:' .. name end

local function post(instance, kind, id, rest)
  if instance then
    redis.call('PUBLISH', P .. 'i:' .. instance, kind .. #id .. ':' .. id .. rest)
  end
end

local function event(to, kind, other, other_type, sid)
  post(redis.call('HGET', devkey(to), 'i'), 'e', to, cjson.encode({ kind, other, other_type, sid }))
end

-- Whether id is a registered device that is in session sid.
local function live(id, sid)
  return id ~= '' and redis.call('HGET', devkey(id), 's') == sid
end

local function load(sid)
  local v = redis.call('HMGET', seskey(sid), 'pc', 'm', 'a')
  return { pc = v[1] or '', m = v[2] or '', a = v[3] == '1' }
end

local function save(sid, s)
  if s.pc == '' and s.m == '' and redis.call('LLEN', waitkey(sid)) == 0 then
    redis.call('DEL', seskey(sid), waitkey(sid))
    return
  end
  redis.call('HSET', seskey(sid), 'pc', s.pc, 'm', s.m, 'a', s.a and '1' or '0')
  redis.call('PEXPIRE', seskey(sid), ttl)
  redis.call('PEXPIRE', waitkey(sid), ttl)
end

local function promote(sid, s)
  while s.m == '' do
    local nxt = redis.call('LPOP', waitkey(sid))
    if not nxt then break end
    if live(nxt, sid) then s.m = nxt end
  end
end

local function pair(sid, s, newcomer)
  if s.a or s.pc == '' or s.m == '' then return end
  s.a = true
  local is_pc = newcomer == s.pc
  local other = is_pc and s.m or s.pc
  event(newcomer, 'device_matched', other, is_pc and 'mobile' or 'pc', sid)
  event(other, 'device_joined', newcomer, is_pc and 'pc' or 'mobile', sid)
end

-- Takes id out of the session; the remaining party of an announced pair is told.
local function remove(sid, s, id, id_type)
  local remaining = ''
  if s.pc == id then
    s.pc = ''
    remaining = s.m
  elseif s.m == id then
    s.m = ''
    remaining = s.pc
    -- Without a desktop there is nobody to ask for the next phone: it moves up at once.
    if s.pc == '' then promote(sid, s) end
  else
    redis.call('LREM', waitkey(sid), 0, id)
  end
  if s.a and remaining ~= '' then event(remaining, 'device_left', id, id_type, sid) end
  if s.pc == '' or s.m == '' then s.a = false end
end

-- The session, without members whose registration expired (the instance holding them died).
local function load_live(sid)
  local s = load(sid)
  if s.pc ~= '' and not live(s.pc, sid) then remove(sid, s, s.pc, 'pc') end
  if s.m ~= '' and not live(s.m, sid) then remove(sid, s, s.m, 'mobile') end
  return s
end

local function leave(id)
  local v = redis.call('HMGET', devkey(id), 's', 't')
  local sid = v[1]
  if not sid or sid == '' then return end
  local s = load_live(sid)
  remove(sid, s, id, v[2])
  save(sid, s)
  redis.call('HSET', devkey(id), 's', '')
end

local function enter(id, id_type, sid)
  if sid == '' then return end
  if redis.call('HGET', devkey(id), 's') == sid then
    -- A desktop re-joining its session after its phone left takes the next waiting phone.
    local s = load_live(sid)
    if id_type == 'pc' and s.m == '' then
      promote(sid, s)
      pair(sid, s, id)
    end
    save(sid, s)
    return
  end
  leave(id)
  local s = load_live(sid)
  if id_type == 'pc' then
    s.pc = id
  elseif s.m == '' then
    s.m = id
  else
    redis.call('RPUSH', waitkey(sid), id)
  end
  redis.call('HSET', devkey(id), 's', sid)
  pair(sid, s, id)
  save(sid, s)
end

-- Unregisters id and tells the instance holding it to close that connection.
local function evict(id, reason)
  local v = redis.call('HMGET', devkey(id), 'c', 'i')
  if not v[1] then return end
  leave(id)
  redis.call('DEL', devkey(id))
  post(v[2], 'k', id, cjson.encode({ v[1], 4000, reason }))
end

-- The refusal for a claim on name with the key hash given, or nil when the claim may stand.
local function key_verdict(name, hash)
  local bound = redis.call('GET', bindkey(name))
  if bound and bound ~= hash then
    return { 4004, hash == '' and 'desktop key required' or 'desktop key mismatch' }
  end
  return nil
end
